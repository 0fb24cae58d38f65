// The preview after an area capture: the image, and buttons to copy, save, edit or dismiss it.
// Its bar moves the window.
import { useEffect, useEffectEvent, useMemo, useState } from "react";
import { closeWindow, editCurrent, exportShot, onFocusChanged } from "../bridge/commands";
import { withErrorLog } from "../page/helpers";
import { useSettings, useShot, type LoadedShot } from "../page/hooks";
import { IconClose, IconCopy, IconEdit, IconSave } from "../page/icons";
import { windowDragHandlers } from "../page/windowDrag";

const close = withErrorLog(closeWindow);
const edit = withErrorLog(editCurrent);

export function ThumbnailView() {
  const shot = useShot();
  const settings = useSettings();

  // With automatic closing, a click into another application dismisses the preview; before the
  // settings have arrived losing the focus does nothing.
  const focusChanged = useEffectEvent((focused: boolean) => {
    if (!focused && settings?.thumbnailClosing === "automatic") close();
  });
  useEffect(() => onFocusChanged((focused) => focusChanged(focused)), []);

  if (shot === null) return null;
  // A card per shot, so that the status starts empty for every capture.
  return <ThumbnailCard key={shot.info.id} shot={shot} />;
}

function ThumbnailCard({ shot }: { shot: LoadedShot }) {
  const [status, setStatus] = useState<string | null>(null);
  // Presses on the bar or its status text move the window; those on its buttons do not.
  const drag = useMemo(() => windowDragHandlers((event) => (event.target as Element).closest("button") === null), []);
  const id = shot.info.id;

  const copy = withErrorLog(async () => {
    await exportShot(id, { kind: "copy" });
    await closeWindow();
  });
  const save = () => {
    exportShot(id, { kind: "save" }).then(
      () => setStatus("Gespeichert"),
      (error: unknown) => setStatus(String(error)),
    );
  };

  return (
    <div className="thumbnail">
      <button type="button" className="thumbnail-image" title="Im Editor öffnen" onClick={edit}>
        <img src={shot.image.src} alt="Aufnahme" draggable={false} />
      </button>
      <div className="thumbnail-bar" data-drag-region="" {...drag}>
        <button type="button" className="icon" title="Kopieren" aria-label="Kopieren" onClick={copy}>
          <IconCopy />
        </button>
        <button type="button" className="icon" title="Speichern" aria-label="Speichern" onClick={save}>
          <IconSave />
        </button>
        <button type="button" className="icon" title="Bearbeiten" aria-label="Bearbeiten" onClick={edit}>
          <IconEdit />
        </button>
        <span className="thumbnail-status" data-drag-region="" role="status">
          {status}
        </span>
        <button type="button" className="icon" title="Schließen" aria-label="Schließen" onClick={close}>
          <IconClose />
        </button>
      </div>
    </div>
  );
}

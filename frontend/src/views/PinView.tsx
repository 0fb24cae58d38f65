// A capture pinned on the screen: a frameless window that shows the image and floats above the
// others. Dragging moves it, the context menu zooms, fades and copies it, Esc or a double click
// closes it (the core then frees the shot).
import { useEffect, useMemo, useState } from "react";
import { closeWindow, exportShot, pinShot, setWindowSize } from "../bridge/commands";
import type { ShotInfo } from "../bridge/types";
import { useShot } from "../page/hooks";
import { withErrorLog } from "../page/helpers";
import { windowDragHandlers } from "../page/windowDrag";

export const PIN_ZOOMS = [0.5, 1, 2] as const;
export type PinZoom = (typeof PIN_ZOOMS)[number];

export function zoomLabel(zoom: number): string {
  return `${Math.round(zoom * 100)} %`;
}

// The window's size in points at a zoom: at 100 % one image pixel per display pixel on a display
// of the capture's scale.
export function pinSize(info: ShotInfo, zoom: number): { width: number; height: number } {
  return { width: (info.width / info.scale) * zoom, height: (info.height / info.scale) * zoom };
}

interface Point {
  x: number;
  y: number;
}

const close = withErrorLog(closeWindow);

export function PinView() {
  const shot = useShot(pinShot);
  const [menuAt, setMenuAt] = useState<Point | null>(null);
  const [zoom, setZoom] = useState<PinZoom>(1);
  const [translucent, setTranslucent] = useState(false);
  const drag = useMemo(() => windowDragHandlers(), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  if (shot === null) return null;

  const chooseZoom = (next: PinZoom) => {
    setZoom(next);
    setMenuAt(null);
    const size = pinSize(shot.info, next);
    setWindowSize(size.width, size.height).catch((error: unknown) => console.error(error));
  };

  return (
    <div className="pin" style={{ opacity: translucent ? 0.5 : 1 }}>
      <button
        type="button"
        className="pin-surface"
        // No tooltip while the menu is open: it would stand over the menu's rounded corner.
        title={menuAt ? undefined : "Ziehen verschiebt, Rechtsklick zeigt Optionen, Doppelklick schließt"}
        {...drag}
        onPointerDown={(event) => {
          if (event.button === 0) setMenuAt(null);
          drag.onPointerDown(event);
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          setMenuAt({ x: event.clientX, y: event.clientY });
        }}
        onDoubleClick={close}
      >
        <img src={shot.image.src} alt="Angepinntes Bild" draggable={false} />
      </button>
      {menuAt && (
        <PinMenu
          at={menuAt}
          zoom={zoom}
          translucent={translucent}
          onZoom={chooseZoom}
          onTranslucent={() => {
            setTranslucent((on) => !on);
            setMenuAt(null);
          }}
          onCopy={() => {
            setMenuAt(null);
            // The bytes as they came: full resolution and opaque, whatever the pin shows.
            // The core's PNG of the pin, the bytes the page was shown: the page keeps no copy.
            exportShot(shot.info.id, { kind: "copy" }).catch((error: unknown) => console.error(error));
          }}
        />
      )}
    </div>
  );
}

export function PinMenu({
  at,
  zoom,
  translucent,
  onZoom,
  onTranslucent,
  onCopy,
}: {
  at: Point;
  zoom: PinZoom;
  translucent: boolean;
  onZoom: (zoom: PinZoom) => void;
  onTranslucent: () => void;
  onCopy: () => void;
}) {
  return (
    <div className="context-menu" role="menu" style={{ left: at.x, top: at.y }}>
      {PIN_ZOOMS.map((level) => (
        <button
          key={level}
          type="button"
          role="menuitem"
          className={level === zoom ? "active" : undefined}
          onClick={() => onZoom(level)}
        >
          {zoomLabel(level)}
        </button>
      ))}
      <hr role="separator" />
      <button type="button" role="menuitem" onClick={onTranslucent}>
        {translucent ? "Deckend" : "Halbtransparent"}
      </button>
      <button type="button" role="menuitem" onClick={onCopy}>
        Kopieren
      </button>
      <button type="button" role="menuitem" onClick={close}>
        Schließen
      </button>
    </div>
  );
}

// The editor's toolbar: the crumb, history, pin and recognition, "Sichern" and "Kopieren". It moves
// the window where it shows no button.
import type { MouseEvent as ReactMouseEvent } from "react";
import { startDragging } from "../../bridge/commands";
import type { EditorState } from "../../editor/model";
import { IconPin, IconRecognize, IconRedo, IconUndo } from "../../page/icons";
import { shortcutLabel } from "../../page/platform";
import { isEnabled, type CommandId } from "./commands";

function startWindowDrag(event: ReactMouseEvent<HTMLElement>): void {
  if (event.button !== 0 || !(event.target instanceof HTMLElement) || !event.target.hasAttribute("data-drag-region"))
    return;
  event.preventDefault();
  startDragging().catch((error: unknown) => console.error(error));
}

export function Toolbar({ state, run }: { state: EditorState; run: (id: CommandId) => void }) {
  const copyLabel = shortcutLabel("⇧⌘C");
  return (
    <header className="toolbar" data-drag-region="" onMouseDown={startWindowDrag}>
      <div className="crumb">
        Dornak <span>/</span> <strong>Aufnahme</strong>
      </div>
      <div className="toolbar-spacer" data-drag-region="" />
      <button
        type="button"
        className="icon"
        disabled={!isEnabled("undo", state)}
        title={`Widerrufen (${shortcutLabel("⌘Z")})`}
        onClick={() => run("undo")}
      >
        <IconUndo />
      </button>
      <button
        type="button"
        className="icon"
        disabled={!isEnabled("redo", state)}
        title={`Wiederholen (${shortcutLabel("⇧⌘Z")})`}
        onClick={() => run("redo")}
      >
        <IconRedo />
      </button>
      <span className="vsep" />
      <button type="button" className="icon" title={`Anpinnen (${shortcutLabel("⌘P")})`} onClick={() => run("pin")}>
        <IconPin />
      </button>
      <button
        type="button"
        className="icon"
        title={`Text erkennen (${shortcutLabel("⇧⌘T")})`}
        onClick={() => run("ocr")}
      >
        <IconRecognize />
      </button>
      <span className="vsep" />
      <button type="button" className="ghost" title={`Sichern (${shortcutLabel("⌘S")})`} onClick={() => run("save")}>
        Sichern
      </button>
      <button
        type="button"
        className="primary"
        title={`Kopieren (${copyLabel}, Esc)`}
        onClick={() => run("copy-image")}
      >
        Kopieren <kbd>{copyLabel}</kbd>
      </button>
    </header>
  );
}

// The editor window: the current capture in the editor, or the empty state until there is one;
// files dropped on the window are opened by the core.
import { openImages, runAction } from "../../bridge/commands";
import type { ActionId } from "../../bridge/types";
import { withErrorLog } from "../../page/helpers";
import { useBridgeEvent, useSettings, useShot } from "../../page/hooks";
import { bridge } from "../../shell/bridge";
import { EditorView } from "./EditorView";
import "./editor.css";

// What the shell hands the page for a native drop on its window.
interface DropPayload {
  paths?: unknown;
  position?: { x: number; y: number };
}

function droppedPaths(payload: unknown): string[] {
  const paths = (payload as DropPayload | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

const open = withErrorLog(openImages);
const listenDrops = (handler: (payload: unknown, target: string | null) => void) =>
  bridge().listen("drag-drop", handler);

export function EditorWindow() {
  const shot = useShot();
  const settings = useSettings();

  useBridgeEvent(listenDrops, (payload, target) => {
    if (target !== null && target !== bridge().label()) return;
    const paths = droppedPaths(payload);
    if (paths.length > 0) open(paths);
  });

  if (shot === null) return <EmptyEditor />;
  return <EditorView key={shot.info.id} shot={shot} settings={settings} />;
}

const run = (id: ActionId) => withErrorLog(() => runAction(id));

export function EmptyEditor() {
  return (
    <div className="editor">
      <header className="toolbar" data-drag-region="">
        <div className="crumb">Dornak</div>
        <div className="toolbar-spacer" data-drag-region="" />
      </header>
      <main className="stage empty">
        <p>Noch keine Aufnahme.</p>
        <div className="empty-actions">
          <button type="button" onClick={run("capture-area")}>
            Bereich aufnehmen
          </button>
          <button type="button" onClick={run("capture-fullscreen")}>
            Vollbild
          </button>
          <button type="button" onClick={run("open-file")}>
            Bild öffnen …
          </button>
        </div>
      </main>
    </div>
  );
}

// The tool rail: one button per tool with its key, the crop button and the settings button.
import type { EditorAction, EditorState } from "../../editor/model";
import { IconCrop, IconSettings } from "../../page/icons";
import { shortcutLabel } from "../../page/platform";
import { isEnabled, type CommandId } from "./commands";
import { TOOLS } from "./tools";

export function ToolRail({
  state,
  dispatch,
  run,
}: {
  state: EditorState;
  dispatch: (action: EditorAction) => void;
  run: (id: CommandId) => void;
}) {
  return (
    <nav className="rail" aria-label="Werkzeuge">
      {TOOLS.map((entry) => {
        const active = state.tool === entry.tool;
        const Icon = entry.icon;
        return (
          <button
            key={entry.tool}
            type="button"
            className={active ? "icon active" : "icon"}
            aria-pressed={active}
            title={`${entry.label} (${entry.key.toUpperCase()})`}
            onClick={() => dispatch({ type: "setTool", tool: entry.tool })}
          >
            <Icon />
            <span className="key">{entry.key.toUpperCase()}</span>
          </button>
        );
      })}
      <hr />
      <button
        type="button"
        className="icon"
        title="Zuschneiden (↩)"
        disabled={!isEnabled("crop", state)}
        onClick={() => run("crop")}
      >
        <IconCrop />
      </button>
      <div className="rail-spacer" />
      <button
        type="button"
        className="icon"
        title={`Einstellungen (${shortcutLabel("⌘,")})`}
        onClick={() => run("settings")}
      >
        <IconSettings />
      </button>
    </nav>
  );
}

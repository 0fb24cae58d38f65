// The ways into the editor's commands besides its buttons: the menu bar (the event "menu"), key
// presses on the window and the web view's own copy.
import { useEffect, useEffectEvent } from "react";
import { useBridgeEvent } from "../../page/hooks";
import { bridge } from "../../shell/bridge";
import { commandForKey, isMenuCommand, runCommand, type EditorContext } from "./commands";

const listenMenu = (handler: (payload: unknown, target: string | null) => void) => bridge().listen("menu", handler);

export function isTextField(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  if (target instanceof HTMLInputElement) {
    return !["button", "checkbox", "color", "file", "radio", "range", "reset", "submit"].includes(target.type);
  }
  return false;
}

export function useEditorInput(ctx: EditorContext): void {
  // Menu commands go to the focused window; this page hears those of every window. They run
  // whatever the editor is doing, also while a text field is open.
  useBridgeEvent(listenMenu, (payload, target) => {
    if (target !== bridge().label() || typeof payload !== "string" || !isMenuCommand(payload)) return;
    runCommand(ctx, payload);
  });

  const onKey = useEffectEvent((event: KeyboardEvent) => {
    if (ctx.state().editingId !== null || isTextField(event.target)) return;
    const id = commandForKey(event, ctx.state());
    if (id === null) return;
    event.preventDefault();
    runCommand(ctx, id, event);
  });

  // While no text is edited, the web view's copy (its menu item or shortcut) copies the image.
  const onCopy = useEffectEvent((event: ClipboardEvent) => {
    if (ctx.state().editingId !== null || isTextField(document.activeElement)) return;
    event.preventDefault();
    runCommand(ctx, "copy-image");
  });

  useEffect(() => {
    const key = (event: KeyboardEvent) => onKey(event);
    const copy = (event: ClipboardEvent) => onCopy(event);
    window.addEventListener("keydown", key);
    document.addEventListener("copy", copy);
    return () => {
      window.removeEventListener("keydown", key);
      document.removeEventListener("copy", copy);
    };
  }, []);
}

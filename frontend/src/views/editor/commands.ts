// The editor's commands as one table: what each does, the keys that run it and when its button is
// enabled. The menu bar, the keyboard, the web view's copy and the buttons all run a command
// through `runCommand`, so a command behaves alike however it is reached.
//
// A command works on an `EditorContext`, the view's state at the moment it runs, and reaches the
// core through the bridge wrappers; rendering goes through the context, so that each command can
// be run alone against a stand-in.
import {
  closeWindow,
  copyText,
  editCurrent,
  exportImage,
  exportShot,
  pinImage,
  recognizeText,
  runAction,
  saveFolder,
  showSaveDialog,
} from "../../bridge/commands";
import type { ColorFormat, ExportTarget, Settings } from "../../bridge/types";
import { formatColor, type ColorSample } from "../../editor/color";
import type { Box, EditorAction, EditorState } from "../../editor/model";
import { withErrorLog } from "../../page/helpers";
import { isMac } from "../../page/platform";
import {
  clampZoom,
  DUPLICATE_OFFSET,
  errorText,
  keyChord,
  NUDGE,
  NUDGE_FAR,
  recognitionArea,
  recognizedToast,
  savedToast,
  ZOOM_STEP,
} from "./rules";
import { toolForKey } from "./tools";

export type Zoom = "fit" | number;

export interface EditorContext {
  state(): EditorState;
  dispatch(action: EditorAction): void;
  settings(): Settings | null;
  // The zoom in effect: the fitted value while the view fits.
  zoom(): number;
  setZoom(zoom: Zoom): void;
  toast(text: string): void;
  cursorColor(): ColorSample | null;
  colorFormat(): ColorFormat;
  // Ends an open text field with what it holds.
  finishText(): void;
  // The stored shot the editor shows.
  shotId: number;
  // The annotated crop, and the capture's own pixels inside a box, as PNG.
  renderPng(): Promise<Uint8Array>;
  capturePng(box: Box): Promise<Uint8Array>;
}

export interface KeyPress {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export interface EditorCommand {
  // Reached by its id from the menu bar and the buttons; false for the commands of plain keys.
  readonly menu: boolean;
  // Ctrl chords that run it where the platform is not mac (see `keyChord`).
  readonly chords?: readonly string[];
  // A key without a chord that runs it.
  readonly key?: (press: KeyPress, state: EditorState) => boolean;
  // False while its button is disabled.
  readonly enabled?: (state: EditorState) => boolean;
  // An open text field is finished first, so that an export carries the typed text and a history
  // step does not lose it.
  readonly finishesText?: boolean;
  perform(ctx: EditorContext, press?: KeyPress): void | Promise<void>;
}

const ARROWS: Readonly<Record<string, [number, number]>> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

// The name "Sichern unter …" proposes.
const DEFAULT_NAME = "Dornak.png";

// Whether the document is the capture as it came: no mark, not cropped.
function untouched(ctx: EditorContext): boolean {
  const { marks, crop, width, height } = ctx.state().doc;
  return marks.length === 0 && crop.x === 0 && crop.y === 0 && crop.width === width && crop.height === height;
}

// The annotated image to a target. The capture as it came is the stored shot itself, which the
// core exports from its own pixels or PNG: nothing is drawn, encoded or carried here.
const send = async (ctx: EditorContext, target: ExportTarget, png?: Uint8Array) =>
  png === undefined && untouched(ctx)
    ? exportShot(ctx.shotId, target)
    : exportImage(png ?? (await ctx.renderPng()), ctx.state().doc.scale, target);

// Hides the editor at once and exports after: the copy of a 5K capture takes seconds to render
// and encode, and nobody waits for it. A failed export brings the editor back, saying why.
async function closeThenSend(ctx: EditorContext, targets: readonly ExportTarget[]): Promise<void> {
  await closeWindow();
  if (targets.length === 0) return;
  try {
    const png = untouched(ctx) ? undefined : await ctx.renderPng();
    for (const target of targets) await send(ctx, target, png);
  } catch (error) {
    await editCurrent();
    ctx.toast(errorText(error));
  }
}

// A save's file name, or its failure, in the toast.
async function saveTo(ctx: EditorContext, target: ExportTarget): Promise<void> {
  try {
    ctx.toast(savedToast(await send(ctx, target)));
  } catch (error) {
    ctx.toast(errorText(error));
  }
}

// A pin that could not be made says why; a made one shows for itself.
async function pin(ctx: EditorContext): Promise<void> {
  try {
    await pinImage(await ctx.renderPng(), ctx.state().doc.scale);
  } catch (error) {
    ctx.toast(errorText(error));
  }
}

// The dialog opens in the folder a save goes to, not in the program's working folder.
async function saveAs(ctx: EditorContext): Promise<void> {
  let path: string | null;
  try {
    const folder = await saveFolder();
    const defaultPath = (folder.endsWith("/") ? folder : folder + "/") + DEFAULT_NAME;
    path = await showSaveDialog({ defaultPath, filters: [{ name: "Bild", extensions: ["png", "jpg"] }] });
  } catch (error) {
    ctx.toast(errorText(error));
    return;
  }
  if (path === null || path === undefined) return;
  await saveTo(ctx, { kind: "saveAs", path });
}

async function recognize(ctx: EditorContext): Promise<void> {
  const { doc, selection } = ctx.state();
  const area = recognitionArea(doc, selection);
  if (area === null) return;
  ctx.toast("Text wird erkannt …");
  try {
    ctx.toast(recognizedToast(await recognizeText(await ctx.capturePng(area))));
  } catch (error) {
    ctx.toast(errorText(error));
  }
}

// Esc with nothing selected: hide the editor, then copy and save as the settings say.
function escClose(ctx: EditorContext): Promise<void> {
  const settings = ctx.settings();
  const targets: ExportTarget[] = [];
  if (settings?.escCopies) targets.push({ kind: "copy" });
  if (settings?.escSaves) targets.push({ kind: "save" });
  return closeThenSend(ctx, targets);
}

async function copyColor(ctx: EditorContext): Promise<void> {
  const color = ctx.cursorColor();
  if (color === null) return;
  const text = formatColor(color, ctx.colorFormat());
  await copyText(text);
  ctx.toast(text + " kopiert");
}

const zoomBy = (ctx: EditorContext, factor: number) => ctx.setZoom(clampZoom(ctx.zoom() * factor));

const dispatching =
  (action: EditorAction): EditorCommand["perform"] =>
  (ctx) =>
    ctx.dispatch(action);

// In the order the keys are tested: first the Ctrl chords of every command, then the plain keys
// from the top.
export const COMMANDS = {
  "copy-image": {
    menu: true,
    chords: ["⇧c"],
    finishesText: true,
    perform: (ctx) => closeThenSend(ctx, [{ kind: "copy" }]),
  },
  save: { menu: true, chords: ["s"], finishesText: true, perform: (ctx) => saveTo(ctx, { kind: "save" }) },
  "save-as": { menu: true, chords: ["⇧s"], finishesText: true, perform: saveAs },
  pin: {
    menu: true,
    chords: ["p"],
    finishesText: true,
    perform: pin,
  },
  ocr: { menu: true, chords: ["⇧t"], finishesText: true, perform: recognize },
  undo: {
    menu: true,
    chords: ["z"],
    finishesText: true,
    enabled: (state) => state.past.length > 0,
    perform: dispatching({ type: "undo" }),
  },
  redo: {
    menu: true,
    chords: ["⇧z", "y"],
    finishesText: true,
    enabled: (state) => state.future.length > 0,
    perform: dispatching({ type: "redo" }),
  },
  duplicate: {
    menu: true,
    chords: ["d"],
    finishesText: true,
    perform: (ctx) => ctx.dispatch({ type: "duplicateSelected", offset: DUPLICATE_OFFSET * ctx.state().doc.scale }),
  },
  "reset-crop": { menu: true, finishesText: true, perform: dispatching({ type: "resetCrop" }) },
  "zoom-in": { menu: true, chords: ["=", "+"], perform: (ctx) => zoomBy(ctx, ZOOM_STEP) },
  "zoom-out": { menu: true, chords: ["-"], perform: (ctx) => zoomBy(ctx, 1 / ZOOM_STEP) },
  "zoom-actual": { menu: true, chords: ["0"], perform: (ctx) => ctx.setZoom(1) },
  "zoom-fit": { menu: true, chords: ["1"], perform: (ctx) => ctx.setZoom("fit") },
  "open-file": { menu: true, chords: ["o"], perform: () => runAction("open-file") },
  "load-clipboard": { menu: true, chords: ["⇧v"], perform: () => runAction("load-clipboard") },
  settings: { menu: true, chords: [","], perform: () => runAction("settings") },
  close: { menu: true, chords: ["w"], perform: () => closeWindow() },
  nudge: {
    menu: false,
    key: (press, state) => press.key in ARROWS && state.selectedId !== null,
    perform: (ctx, press) => {
      const [dx, dy] = ARROWS[press!.key]!;
      const step = (press!.shiftKey ? NUDGE_FAR : NUDGE) * ctx.state().doc.scale;
      ctx.dispatch({ type: "nudge", dx: dx * step, dy: dy * step });
    },
  },
  // Deselects first; with nothing selected, closes.
  escape: {
    menu: false,
    key: (press) => press.key === "Escape",
    perform: (ctx) => {
      const { selectedId, selection } = ctx.state();
      if (selectedId === null && selection === null) return escClose(ctx);
      ctx.dispatch({ type: "select", id: null });
    },
  },
  "copy-color": { menu: false, key: (press) => press.key === "Tab", perform: copyColor },
  crop: {
    menu: true,
    key: (press) => press.key === "Enter",
    finishesText: true,
    enabled: (state) => state.selection !== null,
    perform: dispatching({ type: "crop" }),
  },
  delete: {
    menu: false,
    key: (press) => press.key === "Backspace" || press.key === "Delete",
    perform: dispatching({ type: "deleteSelected" }),
  },
  tool: {
    menu: false,
    key: (press) => !press.metaKey && !press.ctrlKey && !press.altKey && toolForKey(press.key) !== null,
    perform: (ctx, press) => ctx.dispatch({ type: "setTool", tool: toolForKey(press!.key)! }),
  },
} satisfies Record<string, EditorCommand>;

export type CommandId = keyof typeof COMMANDS;

const ENTRIES = Object.entries(COMMANDS) as [CommandId, EditorCommand][];

// Ctrl chords of this platform → command ids.
export const CTRL_KEYMAP: Readonly<Record<string, CommandId>> = Object.fromEntries(
  ENTRIES.flatMap(([id, command]) => (command.chords ?? []).map((chord) => [chord, id])),
);

export function isMenuCommand(id: string): id is CommandId {
  return Object.hasOwn(COMMANDS, id) && (COMMANDS[id as CommandId] as EditorCommand).menu;
}

// The command a key press runs, or null. The caller has already left out the presses of text fields.
export function commandForKey(press: KeyPress, state: EditorState, mac: boolean = isMac): CommandId | null {
  if (!mac && press.ctrlKey) {
    const chorded = CTRL_KEYMAP[keyChord(press)];
    if (chorded !== undefined) return chorded;
  }
  return ENTRIES.find(([, command]) => command.key?.(press, state))?.[0] ?? null;
}

export function isEnabled(id: CommandId, state: EditorState): boolean {
  return (COMMANDS[id] as EditorCommand).enabled?.(state) ?? true;
}

// Runs a command; a failure it does not show itself goes to the console.
export function runCommand(ctx: EditorContext, id: CommandId, press?: KeyPress): void {
  const command: EditorCommand = COMMANDS[id];
  if (command.finishesText) ctx.finishText();
  withErrorLog(() => command.perform(ctx, press))();
}

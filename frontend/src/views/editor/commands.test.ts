// The editor's command table, each command run alone against a stand-in of the core and a
// context of plain values: which key runs which command, what the menu may reach, and what the
// exports, Esc and the zoom steps do: the window hidden first, the untouched capture exported as
// the stored shot, an annotated one as the page's render.
import { beforeEach, describe, expect, it } from "vitest";
import type { Settings } from "../../bridge/types";
import { createDoc, editorReducer, initialEditorState, type EditorAction, type EditorState } from "../../editor/model";
import { defaultSettings } from "../../testing/settings";
import { installStandIn, type StandInBridge } from "../../testing/standInBridge";
import { commandForKey, isMenuCommand, runCommand, type EditorContext, type KeyPress } from "./commands";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

const fresh = (): EditorState => initialEditorState(createDoc(400, 300, 2));

// A context over a state that the dispatches change, with what the commands told it.
function context(settings: Settings | null = defaultSettings(), zoom = 1) {
  let state = fresh();
  const seen = { toasts: [] as string[], zooms: [] as (number | "fit")[], finished: 0 };
  const ctx: EditorContext = {
    state: () => state,
    dispatch: (action: EditorAction) => {
      state = editorReducer(state, action);
    },
    settings: () => settings,
    zoom: () => zoom,
    setZoom: (z) => seen.zooms.push(z),
    toast: (text) => seen.toasts.push(text),
    cursorColor: () => ({ r: 229, g: 56, b: 59 }),
    colorFormat: () => "hex",
    finishText: () => {
      seen.finished += 1;
    },
    shotId: 7,
    renderPng: async () => new Uint8Array([1, 2, 3]),
    capturePng: async () => new Uint8Array([4]),
  };
  return { ctx, seen, set: (next: EditorState) => (state = next) };
}

let core: StandInBridge;
beforeEach(() => {
  core = installStandIn("editor");
  core
    .answer("export_image", "/home/nutzer/Bilder/Bild.png")
    .answer("export_shot", "/home/nutzer/Bilder/Bild.png")
    .answer("edit_current", null)
    .answer("close_window", null)
    .answer("copy_text", null)
    .answer("run_action", null);
});

const settle = () => new Promise((done) => setTimeout(done, 0));
// What went out, as the stored shot's export or the page's render, in order.
const targets = () =>
  core.calls
    .filter((c) => c.command === "export_image" || c.command === "export_shot")
    .map((c) =>
      c.command === "export_shot"
        ? (c.payload as { target: unknown }).target
        : JSON.parse(decodeURIComponent(c.options!.headers!["x-params"]!)).target,
    );
// A document with a mark, which only the page's render shows.
const marked = (): EditorState => {
  const s = fresh();
  const mark = { id: "m", kind: "counter", center: { x: 5, y: 5 }, color: "#e5383b", size: 4, value: 1 } as const;
  return { ...s, doc: { ...s.doc, marks: [mark] } };
};

describe("keys", () => {
  const selected = () => {
    const s = fresh();
    const mark = { id: "m", kind: "counter", center: { x: 5, y: 5 }, color: "#e5383b", size: 4, value: 1 } as const;
    return { ...s, doc: { ...s.doc, marks: [mark] }, selectedId: "m" };
  };
  it.each([
    ["Ctrl+Z", press("z", { ctrlKey: true }), fresh(), "undo"],
    ["Ctrl+Shift+Z", press("Z", { ctrlKey: true, shiftKey: true }), fresh(), "redo"],
    ["Ctrl+Y", press("y", { ctrlKey: true }), fresh(), "redo"],
    ["Ctrl+W", press("w", { ctrlKey: true }), fresh(), "close"],
    // "=" is Shift+0 on a German keyboard, "+" a key of its own there and Shift+= on an American one.
    ["Ctrl+Shift+0 on a German keyboard", press("=", { ctrlKey: true, shiftKey: true }), fresh(), "zoom-in"],
    ["Ctrl and + on a German keyboard", press("+", { ctrlKey: true }), fresh(), "zoom-in"],
    ["Ctrl+Shift+= on an American keyboard", press("+", { ctrlKey: true, shiftKey: true }), fresh(), "zoom-in"],
    ["Ctrl+Shift+1, not a chord", press("!", { ctrlKey: true, shiftKey: true }), fresh(), null],
    ["Ctrl+Enter, not a chord", press("Enter", { ctrlKey: true }), fresh(), "crop"],
    ["Return", press("Enter"), fresh(), "crop"],
    ["Space", press(" "), fresh(), null],
    ["Esc", press("Escape"), fresh(), "escape"],
    ["Tab", press("Tab"), fresh(), "copy-color"],
    ["Delete", press("Delete"), fresh(), "delete"],
    ["an arrow with nothing selected", press("ArrowLeft"), fresh(), null],
    ["an arrow with a mark selected", press("ArrowLeft", { shiftKey: true }), selected(), "nudge"],
    ["a tool's key", press("A", { shiftKey: true }), fresh(), "tool"],
    ["a tool's key with Ctrl", press("a", { ctrlKey: true }), fresh(), null],
    ["a tool's key with Alt", press("a", { altKey: true }), fresh(), null],
  ] as const)("%s", (_name, key, state, id) => {
    expect(commandForKey(key, state, false)).toBe(id);
  });

  it("has no Ctrl chords on mac", () => {
    expect(commandForKey(press("z", { ctrlKey: true }), fresh(), true)).toBeNull();
  });

  it("lets the menu reach its commands and the forwarded actions, not the plain keys' commands", () => {
    expect(["crop", "reset-crop", "zoom-in", "open-file", "settings"].filter(isMenuCommand)).toHaveLength(5);
    expect(["nudge", "escape", "copy-color", "delete", "tool", "unbekannt", "toString"].filter(isMenuCommand)).toEqual(
      [],
    );
  });
});

describe("commands", () => {
  it("saves, names the file in the toast, and shows a failure as the core's text", async () => {
    const { ctx, seen, set } = context();
    set(marked());
    runCommand(ctx, "save");
    await settle();
    core.fail("export_image", "Ordner nicht beschreibbar");
    runCommand(ctx, "save");
    await settle();
    expect(seen.toasts).toEqual(["Gespeichert: Bild.png", "Ordner nicht beschreibbar"]);
    expect(targets()).toEqual([{ kind: "save" }, { kind: "save" }]);
    expect(seen.finished).toBe(2);
  });

  it("pins the rendered capture and shows a pin that failed as the core's text", async () => {
    core.answer("pin_image", null);
    const { ctx, seen, set } = context();
    set(marked());
    runCommand(ctx, "pin");
    await settle();
    core.fail("pin_image", "Das Bild ist leer");
    runCommand(ctx, "pin");
    await settle();
    expect(core.callsOf("pin_image")).toHaveLength(2);
    expect(seen.toasts).toEqual(["Das Bild ist leer"]);
  });

  it("saves as in the dialog's choice, which opens in the save folder; a cancel does nothing", async () => {
    core.answer("save_folder", "/home/nutzer/Bilder").answer("plugin:dialog|save", "/tmp/Neu.jpg");
    const { ctx, seen } = context();
    runCommand(ctx, "save-as");
    await settle();
    expect(core.callsOf("plugin:dialog|save")[0]!.payload).toEqual({
      options: {
        defaultPath: "/home/nutzer/Bilder/Dornak.png",
        filters: [{ name: "Bild", extensions: ["png", "jpg"] }],
      },
    });
    expect(targets()).toEqual([{ kind: "saveAs", path: "/tmp/Neu.jpg" }]);
    core.answer("plugin:dialog|save", null);
    runCommand(ctx, "save-as");
    await settle();
    expect(targets()).toHaveLength(1);
    expect(seen.toasts).toEqual(["Gespeichert: Bild.png"]);
  });

  it("exports the capture as it came as the stored shot, without rendering it", async () => {
    const { ctx } = context();
    ctx.renderPng = () => Promise.reject(new Error("nicht gezeichnet"));
    runCommand(ctx, "save");
    runCommand(ctx, "copy-image");
    await settle();
    expect(core.callsOf("export_shot").map((c) => c.payload)).toEqual([
      { id: 7, target: { kind: "save" } },
      { id: 7, target: { kind: "copy" } },
    ]);
    expect(core.callsOf("export_image")).toHaveLength(0);
  });

  it("hides before it copies; a failed copy brings the editor back with the failure", async () => {
    const { ctx, seen, set } = context();
    set(marked());
    runCommand(ctx, "copy-image");
    await settle();
    expect(core.calls.map((c) => c.command)).toEqual(["close_window", "export_image"]);
    core.fail("export_image", "Die Zwischenablage hat nichts angenommen");
    runCommand(ctx, "copy-image");
    await settle();
    expect(core.calls.map((c) => c.command).slice(2)).toEqual(["close_window", "export_image", "edit_current"]);
    expect(seen.toasts).toEqual(["Die Zwischenablage hat nichts angenommen"]);
  });

  it.each([
    [true, false, [{ kind: "copy" }]],
    [true, true, [{ kind: "copy" }, { kind: "save" }]],
    [false, false, []],
  ])("Esc with escCopies %s and escSaves %s hides, then exports %j", async (escCopies, escSaves, exported) => {
    const { ctx } = context({ ...defaultSettings(), escCopies, escSaves });
    runCommand(ctx, "escape");
    await settle();
    expect(core.calls[0]!.command).toBe("close_window");
    expect(targets()).toEqual(exported);
    expect(core.callsOf("close_window")).toHaveLength(1);
  });

  it("Esc with a selection only clears it; before the settings arrive it only hides", async () => {
    const { ctx, set } = context(null);
    set({ ...fresh(), selection: { x: 1, y: 1, width: 10, height: 10 } });
    runCommand(ctx, "escape");
    await settle();
    expect(ctx.state().selection).toBeNull();
    expect(core.calls).toEqual([]);
    runCommand(ctx, "escape");
    await settle();
    expect(core.calls.map((c) => c.command)).toEqual(["close_window"]);
  });

  it("steps the zoom from the zoom in effect, within 5 % and 1600 %", () => {
    for (const [zoom, id, expected] of [
      [0.5, "zoom-in", 0.625],
      [15, "zoom-in", 16],
      [0.05, "zoom-out", 0.05],
    ] as const) {
      const { ctx, seen } = context(defaultSettings(), zoom);
      runCommand(ctx, id);
      expect(seen.zooms).toEqual([expected]);
    }
  });

  it("nudges by points at the document's scale, ten with Shift", () => {
    const { ctx, set } = context();
    const mark = { id: "m", kind: "counter", center: { x: 50, y: 50 }, color: "#e5383b", size: 4, value: 1 } as const;
    set({ ...fresh(), doc: { ...fresh().doc, marks: [mark] }, selectedId: "m" });
    runCommand(ctx, "nudge", press("ArrowRight", { shiftKey: true }));
    runCommand(ctx, "nudge", press("ArrowUp"));
    expect(ctx.state().doc.marks[0]).toMatchObject({ center: { x: 70, y: 48 } });
  });
});

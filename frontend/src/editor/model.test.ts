import { describe, expect, it } from "vitest";
import {
  createDoc,
  createMark,
  editorReducer,
  initialEditorState,
  moveMark,
  newMarkId,
  nextCounterValue,
  HISTORY_LIMIT,
  type AnnotationDoc,
  type EditorAction,
  type EditorState,
  type Mark,
  type Tool,
} from "./model";
import { mark } from "../testing/marks";

const arrow = (id: string, x = 0): Mark => mark("arrow", { id, from: { x, y: 0 }, to: { x: x + 50, y: 50 } });
const counter = (id: string, value: number): Mark => mark("counter", { id, center: { x: 10, y: 10 }, value });
const text = (id: string, t: string): Mark => mark("text", { id, origin: { x: 5, y: 5 }, text: t, color: "#111111" });

function stateWith(marks: Mark[], patch: Partial<EditorState> = {}): EditorState {
  const doc = { ...createDoc(800, 600, 2), marks };
  return { ...initialEditorState(doc), ...patch };
}

function run(state: EditorState, ...actions: EditorAction[]): EditorState {
  return actions.reduce(editorReducer, state);
}

const withMarks = (doc: AnnotationDoc, marks: Mark[]): AnnotationDoc => ({ ...doc, marks });

describe("document and marks", () => {
  it("starts a shot with the whole image as crop and no marks", () => {
    const s = initialEditorState(createDoc(2880, 1800, 2));
    expect(s.doc).toEqual({
      width: 2880,
      height: 1800,
      scale: 2,
      crop: { x: 0, y: 0, width: 2880, height: 1800 },
      marks: [],
    });
    expect([s.past, s.future, s.dragBase, s.selectedId, s.editingId, s.selection, s.tool]).toEqual([
      [],
      [],
      null,
      null,
      null,
      null,
      "select",
    ]);
  });

  it("makes distinct lower-case ids", () => {
    const ids = Array.from({ length: 50 }, newMarkId);
    expect(new Set(ids).size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^s[0-9a-z]+$/);
  });

  it.each([
    { values: [], next: 1 },
    { values: [1, 2, 5], next: 6 },
    { values: [3, 1], next: 4 },
  ])("numbers the next counter after $values as $next", ({ values, next }) => {
    expect(
      nextCounterValue(
        withMarks(
          createDoc(10, 10, 1),
          values.map((v, i) => counter("c" + i, v)),
        ),
      ),
    ).toBe(next);
  });

  it("reuses the number of a deleted highest counter", () => {
    let s = stateWith([counter("a", 1), counter("b", 2), counter("c", 5)]);
    s = run(s, { type: "select", id: "c" }, { type: "deleteSelected" });
    expect(nextCounterValue(s.doc)).toBe(3);
    const placed = createMark({ ...s, tool: "counter" }, { x: 1, y: 2 });
    expect(placed).toMatchObject({ kind: "counter", value: 3, center: { x: 1, y: 2 } });
  });

  it.each<[Tool, object]>([
    [
      "arrow",
      { kind: "arrow", from: { x: 3, y: 4 }, to: { x: 3, y: 4 }, color: "#3a86ff", size: 6, arrowStyle: "open" },
    ],
    ["line", { kind: "line", dashed: true, color: "#3a86ff", size: 6 }],
    ["rect", { kind: "rect", rect: { x: 3, y: 4, width: 0, height: 0 }, fill: "filled" }],
    ["freehand", { kind: "freehand", points: [{ x: 3, y: 4 }] }],
    ["highlight", { kind: "highlight", color: "#a7f3a1" }],
    ["conceal", { kind: "conceal", mode: "blur" }],
    ["text", { kind: "text", text: "", size: 28, textStyle: "label", origin: { x: 3, y: 4 } }],
  ])("creates a %s from the current style", (tool, expected) => {
    const style = {
      arrowStyle: "open",
      color: "#3a86ff",
      size: 6,
      dashed: true,
      fill: "filled",
      highlightColor: "#a7f3a1",
      concealMode: "blur",
      fontSize: 28,
      textStyle: "label",
    } as const;
    const s = { ...stateWith([]), tool, style: { ...initialEditorState(createDoc(1, 1, 1)).style, ...style } };
    expect(createMark(s, { x: 3, y: 4 })).toMatchObject(expected);
  });

  it("creates nothing with the select tool", () => {
    expect(createMark(stateWith([]), { x: 1, y: 1 })).toBeNull();
  });

  it("moves every kind by its own anchor only", () => {
    const free: Mark = mark("freehand", {
      id: "f",
      points: [
        { x: 1, y: 1 },
        { x: 2, y: 3 },
      ],
      color: "#111111",
      size: 2,
    });
    expect(moveMark(free, 10, -1)).toMatchObject({
      points: [
        { x: 11, y: 0 },
        { x: 12, y: 2 },
      ],
    });
    const box: Mark = mark("spotlight", { id: "b", rect: { x: 1, y: 2, width: 30, height: 40 } });
    expect(moveMark(box, 5, 5)).toEqual(mark("spotlight", { id: "b", rect: { x: 6, y: 7, width: 30, height: 40 } }));
  });
});

describe("history", () => {
  const commitArrow = (s: EditorState, id: string): EditorState =>
    editorReducer(s, { type: "commit", doc: withMarks(s.doc, [...s.doc.marks, arrow(id)]) });

  it("keeps the last 100 earlier documents", () => {
    let s = stateWith([]);
    const first = s.doc;
    for (let i = 0; i < 101; i++) s = commitArrow(s, "m" + i);
    expect(s.past).toHaveLength(HISTORY_LIMIT);
    expect(s.past).not.toContain(first);
    for (let i = 0; i < 150; i++) s = editorReducer(s, { type: "undo" });
    expect(s.doc.marks).toHaveLength(1);
    expect(s.future).toHaveLength(100);
  });

  it("ignores undo and redo with nothing to move", () => {
    const s = stateWith([arrow("a")]);
    expect(run(s, { type: "undo" })).toBe(s);
    expect(run(s, { type: "redo" })).toBe(s);
  });

  it("drops the redo list at the next step", () => {
    let s = commitArrow(commitArrow(stateWith([]), "a"), "b");
    s = run(s, { type: "undo" });
    expect(s.future).toHaveLength(1);
    s = commitArrow(s, "c");
    expect(s.future).toEqual([]);
    expect(run(s, { type: "redo" })).toBe(s);
  });

  it("undo and redo clear selection of marks and editing", () => {
    let s = commitArrow(stateWith([]), "a");
    s = run(s, { type: "select", id: "a" }, { type: "undo" });
    expect(s.selectedId).toBeNull();
    s = run(s, { type: "redo" });
    expect(s.doc.marks.map((m) => m.id)).toEqual(["a"]);
  });

  it("makes one step of a drag, none of a drag that changed nothing", () => {
    const s0 = stateWith([arrow("a")]);
    const moved = (dx: number): AnnotationDoc => withMarks(s0.doc, [moveMark(s0.doc.marks[0]!, dx, 0)]);
    const s = run(
      s0,
      { type: "beginDrag" },
      { type: "preview", doc: moved(1) },
      { type: "preview", doc: moved(2) },
      { type: "endDrag" },
    );
    expect(s.past).toEqual([s0.doc]);
    expect(s.dragBase).toBeNull();
    expect(run(s, { type: "undo" }).doc).toBe(s0.doc);
    const idle = run(s0, { type: "beginDrag" }, { type: "endDrag" });
    expect(idle.past).toEqual([]);
  });

  it("ignores undo and redo while a drag is in progress", () => {
    const s0 = commitArrow(commitArrow(stateWith([]), "a"), "b");
    const undone = run(s0, { type: "undo" });
    const base = undone.doc;
    const dragged = withMarks(base, [moveMark(base.marks[0]!, 40, 0)]);
    for (const type of ["undo", "redo"] as const) {
      let s = run(undone, { type: "beginDrag" }, { type: "preview", doc: dragged });
      s = run(s, { type });
      expect(s.doc).toBe(dragged);
      s = run(s, { type: "endDrag" });
      // The gesture is exactly one step on top of the document it started from.
      expect(s.past[s.past.length - 1]).toBe(base);
      expect(s.future).toEqual([]);
      expect(run(s, { type: "undo" }).doc).toBe(base);
    }
  });
});

describe("crop", () => {
  it.each([
    {
      name: "aligns outwards to whole pixels",
      sel: { x: 10.4, y: 20.6, width: 100.2, height: 50 },
      crop: { x: 10, y: 20, width: 101, height: 51 },
    },
    {
      name: "keeps only the part inside the crop",
      sel: { x: 700, y: 500, width: 300, height: 300 },
      crop: { x: 700, y: 500, width: 100, height: 100 },
    },
    { name: "ignores a selection wholly outside", sel: { x: 900.5, y: 10, width: 50, height: 50 }, crop: null },
    { name: "ignores a selection touching only an edge", sel: { x: 800, y: 10, width: 50, height: 50 }, crop: null },
  ])("$name", ({ sel, crop }) => {
    const s0 = stateWith([]);
    const s = run(s0, { type: "setSelection", rect: sel }, { type: "crop" });
    expect(s.selection).toBeNull();
    if (crop === null) {
      expect(s.doc).toBe(s0.doc);
      expect(s.past).toEqual([]);
    } else {
      expect(s.doc.crop).toEqual(crop);
      expect(s.past).toEqual([s0.doc]);
    }
  });

  it("does nothing without a selection", () => {
    const s = stateWith([]);
    expect(run(s, { type: "crop" })).toBe(s);
  });

  it("adds a step when resetting an uncropped document", () => {
    const s = run(stateWith([]), { type: "resetCrop" });
    expect(s.past).toHaveLength(1);
    expect(s.doc.crop).toEqual({ x: 0, y: 0, width: 800, height: 600 });
  });
});

describe("text editing", () => {
  it.each([
    { typed: "Hallo \n\n", marks: 1, stored: "Hallo" },
    { typed: "Zeile 1\n  Zeile 2\t", marks: 1, stored: "Zeile 1\n  Zeile 2" },
    { typed: "   ", marks: 0, stored: undefined },
  ])("finishing $typed keeps $marks mark(s)", ({ typed, marks, stored }) => {
    const s0 = stateWith([]);
    const t = text("t", "");
    let s = run(
      s0,
      { type: "commit", doc: withMarks(s0.doc, [t]), selectedId: "t" },
      { type: "startEditing", id: "t" },
    );
    s = run(s, { type: "finishEditing", text: typed });
    expect(s.past).toHaveLength(1);
    expect(s.editingId).toBeNull();
    expect(s.doc.marks).toHaveLength(marks);
    if (stored !== undefined) expect(s.doc.marks[0]).toMatchObject({ text: stored });
    expect(s.selectedId).toBe(marks === 1 ? "t" : null);
    // Undo takes the new text away together with what was typed.
    expect(run(s, { type: "undo" }).doc.marks).toEqual([]);
  });

  it("only clears editing when nothing is edited", () => {
    const s = stateWith([text("t", "x")], { editingId: "gone" });
    expect(run(s, { type: "finishEditing", text: "y" })).toEqual({ ...s, editingId: null });
  });

  it("drops empty texts on a tool change without a step", () => {
    const s = run(
      stateWith([text("e", ""), text("k", "kept")], {
        selectedId: "k",
        selection: { x: 0, y: 0, width: 5, height: 5 },
      }),
      {
        type: "setTool",
        tool: "arrow",
      },
    );
    expect(s.doc.marks.map((m) => m.id)).toEqual(["k"]);
    expect([s.past.length, s.selectedId, s.selection, s.tool]).toEqual([0, null, null, "arrow"]);
  });
});

describe("selected mark", () => {
  it("duplicates into distinct, independent copies on top", () => {
    let s = stateWith([arrow("a"), arrow("b", 100)], { selectedId: "a" });
    s = run(s, { type: "duplicateSelected", offset: 24 });
    const first = s.selectedId!;
    s = run(s, { type: "select", id: "a" }, { type: "duplicateSelected", offset: 24 });
    const second = s.selectedId!;
    expect(new Set(["a", "b", first, second]).size).toBe(4);
    expect(s.doc.marks.map((m) => m.id)).toEqual(["a", "b", first, second]);
    expect(s.doc.marks[2]).toMatchObject({ from: { x: 24, y: 24 }, to: { x: 74, y: 74 } });
    expect(s.past).toHaveLength(2);
    s = run(
      s,
      { type: "select", id: first },
      { type: "nudge", dx: 10, dy: 0 },
      { type: "select", id: second },
      { type: "deleteSelected" },
    );
    expect(s.doc.marks.map((m) => [m.id, (m as { from: { x: number } }).from.x])).toEqual([
      ["a", 0],
      ["b", 100],
      [first, 34],
    ]);
  });

  it.each<EditorAction>([
    { type: "deleteSelected" },
    { type: "duplicateSelected", offset: 12 },
    { type: "nudge", dx: 1, dy: 0 },
  ])("$type leaves the state alone when the selected mark is missing", (action) => {
    const none = stateWith([arrow("a")]);
    expect(run(none, action)).toBe(none);
    const missing = stateWith([arrow("a")], { selectedId: "gone" });
    expect(run(missing, action)).toBe(missing);
  });

  it("restyles the selected mark with one step per change", () => {
    let s = stateWith([arrow("a")], { selectedId: "a" });
    s = run(s, { type: "setStyle", style: { color: "#3a86ff" } }, { type: "setStyle", style: { color: "#3a86ff" } });
    expect(s.doc.marks[0]).toMatchObject({ color: "#3a86ff", size: 4 });
    expect(s.past).toHaveLength(2);
    expect(s.style.color).toBe("#3a86ff");
    const unselected = run(stateWith([arrow("a")]), { type: "setStyle", style: { size: 10 } });
    expect([unselected.style.size, unselected.past.length, (unselected.doc.marks[0] as { size: number }).size]).toEqual(
      [10, 0, 4],
    );
  });

  it.each<[Mark, object, object]>([
    [text("t", "x"), { fontSize: 40, color: "#3a86ff", size: 10 }, { size: 40, color: "#3a86ff" }],
    [
      mark("highlight", { id: "h", rect: { x: 0, y: 0, width: 9, height: 9 }, color: "#ffe74c" }),
      { highlightColor: "#9ad7ff", color: "#111111" },
      { color: "#9ad7ff" },
    ],
    [
      mark("conceal", { id: "c", rect: { x: 0, y: 0, width: 9, height: 9 }, mode: "pixelate" }),
      { concealMode: "blur", size: 2 },
      { mode: "blur" },
    ],
    [
      mark("line", { id: "l", from: { x: 0, y: 0 }, to: { x: 9, y: 9 }, color: "#111111", size: 4, dashed: false }),
      { dashed: true, fill: "filled" },
      { dashed: true },
    ],
  ])("applies only the fields of its kind to %#", (mark, change, expected) => {
    const s = run(stateWith([mark], { selectedId: mark.id }), { type: "setStyle", style: change });
    const after = s.doc.marks[0]!;
    expect(after).toMatchObject(expected);
    expect(Object.keys(after).sort()).toEqual(Object.keys(mark).sort());
  });

  it("keeps a spotlight unchanged by any style", () => {
    const spot: Mark = mark("spotlight", { id: "s", rect: { x: 0, y: 0, width: 9, height: 9 } });
    const s = run(stateWith([spot], { selectedId: "s" }), { type: "setStyle", style: { color: "#111111" } });
    expect(s.doc.marks[0]).toEqual(spot);
  });

  it("throws on an unknown action type", () => {
    expect(() => editorReducer(stateWith([]), { type: "explode" } as unknown as EditorAction)).toThrow(
      'Unerwarteter Fall: {"type":"explode"}',
    );
  });
});

import { describe, expect, it } from "vitest";
import { pointerDown, pointerMove, pointerUp, type Gesture } from "./gesture";
import {
  createDoc,
  editorReducer,
  initialEditorState,
  type Box,
  type EditorAction,
  type EditorState,
  type Mark,
  type Tool,
} from "./model";
import { mark } from "../testing/marks";

// Drives whole pointer gestures through the functions and the reducer, as the view does.
class Pointer {
  state: EditorState;
  gesture: Gesture | null = null;
  textBounds = new Map<string, Box>();
  constructor(tool: Tool, marks: Mark[] = [], viewScale = 1) {
    this.state = { ...initialEditorState({ ...createDoc(800, 600, 1), marks }), tool };
    this.viewScale = viewScale;
  }
  viewScale: number;
  dispatch(actions: EditorAction[]): this {
    for (const action of actions) this.state = editorReducer(this.state, action);
    return this;
  }
  down(x: number, y: number, clickCount = 1): this {
    const step = pointerDown(
      this.state,
      { x, y },
      { viewScale: this.viewScale, textBounds: this.textBounds, clickCount },
    );
    this.gesture = step.gesture;
    return this.dispatch(step.actions);
  }
  move(x: number, y: number, shift = false): this {
    const step = pointerMove(this.state, this.gesture, { x, y }, shift);
    this.gesture = step.gesture;
    return this.dispatch(step.actions);
  }
  up(): this {
    const gesture = this.gesture;
    this.gesture = null;
    return this.dispatch(pointerUp(this.state, gesture));
  }
  drag(x0: number, y0: number, x1: number, y1: number): this {
    return this.down(x0, y0)
      .move((x0 + x1) / 2, (y0 + y1) / 2)
      .move(x1, y1)
      .up();
  }
  get marks(): readonly Mark[] {
    return this.state.doc.marks;
  }
}

const arrow: Mark = mark("arrow", { from: { x: 100, y: 100 }, to: { x: 200, y: 100 } });
const box: Mark = mark("rect", { id: "b", rect: { x: 300, y: 300, width: 100, height: 50 } });
const text: Mark = mark("text", { origin: { x: 500, y: 100 }, text: "Hallo", color: "#111111" });

describe("pointer gestures", () => {
  it("moves an existing mark whatever the tool, as one step", () => {
    const p = new Pointer("rect", [arrow]).drag(150, 102, 170, 132);
    expect(p.marks).toHaveLength(1);
    expect(p.marks[0]).toMatchObject({ from: { x: 120, y: 130 }, to: { x: 220, y: 130 } });
    expect([p.state.selectedId, p.state.past.length, p.state.dragBase]).toEqual(["a", 1, null]);
  });

  it.each<[string, Tool, [number, number], number]>([
    ["a click with the arrow tool", "arrow", [10, 10], 0],
    ["a rect drag of 2 × 40", "rect", [12, 50], 0],
    ["a rect drag of 3 × 3", "rect", [13, 13], 1],
    ["an arrow drag of 3 px", "arrow", [13, 10], 1],
    ["a freehand drag", "freehand", [40, 40], 1],
  ])("%s", (_name, tool, [x, y], kept) => {
    const p = new Pointer(tool).drag(10, 10, x, y);
    expect(p.marks).toHaveLength(kept);
    expect(p.state.past).toHaveLength(kept);
    expect(p.state.selectedId).toBe(kept ? p.marks[0]!.id : null);
  });

  it("snaps a new arrow with Shift", () => {
    const p = new Pointer("arrow").down(0, 0).move(10, 4, true).up();
    expect(p.marks[0]).toMatchObject({ to: { x: Math.hypot(10, 4), y: 0 } });
  });

  it.each([
    { height: 2, kept: false },
    { height: 3, kept: true },
  ])("keeps a marquee $height px high: $kept", ({ height, kept }) => {
    const p = new Pointer("select").drag(10, 10, 13, 10 + height);
    expect(p.state.selection).toEqual(kept ? { x: 10, y: 10, width: 3, height } : null);
    expect(p.state.past).toEqual([]);
  });

  it("selects a text on the first click and opens it on the second or a double click", () => {
    const p = new Pointer("arrow", [text]);
    p.textBounds.set("t", { x: 500, y: 100, width: 60, height: 25 });
    p.down(530, 110).up();
    expect([p.state.selectedId, p.state.editingId]).toEqual(["t", null]);
    p.down(530, 110).up();
    expect(p.state.editingId).toBe("t");
    const q = new Pointer("select", [text]);
    q.textBounds.set("t", { x: 500, y: 100, width: 60, height: 25 });
    q.down(530, 110, 2).up();
    expect(q.state.editingId).toBe("t");
  });

  it("places a counter at once, unselected, and keeps the tool", () => {
    const p = new Pointer("counter").down(40, 40).up().down(90, 40).up();
    expect(p.marks.map((m) => (m as { value: number }).value)).toEqual([1, 2]);
    expect([p.state.selectedId, p.state.tool, p.state.past.length]).toEqual([null, "counter", 2]);
  });

  it("opens a new text for typing; undo removes it with its text", () => {
    const p = new Pointer("text").down(40, 40).up();
    expect(p.state.editingId).toBe(p.marks[0]!.id);
    p.dispatch([{ type: "finishEditing", text: "Hinweis" }]);
    expect(p.marks[0]).toMatchObject({ text: "Hinweis" });
    expect(p.dispatch([{ type: "undo" }]).marks).toEqual([]);
  });

  it("resizes by a handle within the grab distance, each movement from the last box", () => {
    const p = new Pointer("select", [box], 0.5);
    p.dispatch([{ type: "select", id: "b" }]);
    // The "e" handle sits at (400, 325); at view scale 0.5 it is grabbed 14 image pixels away.
    p.down(412, 332).move(310, 330).move(295, 330).up();
    expect((p.marks[0] as { rect: Box }).rect).toEqual({ x: 295, y: 300, width: 5, height: 50 });
    expect(p.state.past).toHaveLength(1);
    expect(p.dispatch([{ type: "undo" }]).marks[0]).toBe(box);
  });

  it("keeps a drag whole when undo and redo arrive in the middle of it", () => {
    const p = new Pointer("select", [arrow]).drag(150, 100, 150, 140);
    const afterFirst = p.state.doc;
    p.down(150, 140).move(150, 160);
    p.dispatch([{ type: "undo" }, { type: "redo" }]);
    p.move(150, 180).up();
    expect(p.marks[0]).toMatchObject({ from: { x: 100, y: 180 } });
    expect(p.state.past).toHaveLength(2);
    expect(p.dispatch([{ type: "undo" }]).state.doc).toBe(afterFirst);
  });
});

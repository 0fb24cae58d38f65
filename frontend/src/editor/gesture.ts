// What a pointer press, movement and release on the canvas do to the editor state: which mark is
// grabbed, moved, resized or drawn, and which reducer actions that takes.
//
// Kept apart from the view so that whole gestures can be tested without a page: the view turns
// pointer events into image pixels, calls these functions and dispatches the actions in order.
// The gesture itself is not editor state; the view keeps it beside the state and replaces it with
// what these functions return.

import {
  boxFromPoints,
  createMark,
  moveMark,
  type EditorAction,
  type EditorState,
  type Mark,
  type Point,
} from "./model";
import {
  dragHandle,
  extendMark,
  handleAt,
  isDegenerate,
  markAt,
  HANDLE_GRAB,
  HIT_TOLERANCE,
  MIN_MARK_SIZE,
  type HandleName,
  type TextBounds,
} from "./geometry";
import { unreachable } from "../shared/unreachable";

export type Gesture =
  | { kind: "resize"; id: string; handle: HandleName }
  | { kind: "move"; id: string; last: Point }
  | { kind: "marquee"; start: Point }
  | { kind: "create"; id: string; start: Point };

export interface PressInfo {
  // Screen pixels per image pixel.
  viewScale: number;
  textBounds: TextBounds;
  // The event's click count: 2 or more for the second press of a double click.
  clickCount: number;
}

export interface Step {
  actions: EditorAction[];
  gesture: Gesture | null;
}

// The mark that the gesture is changing, for the layered drawing.
export function gestureMarkId(gesture: Gesture | null): string | null {
  return gesture === null || gesture.kind === "marquee" ? null : gesture.id;
}

function replaced(state: EditorState, mark: Mark): EditorState["doc"] {
  return { ...state.doc, marks: state.doc.marks.map((m) => (m.id === mark.id ? mark : m)) };
}

function findMark(state: EditorState, id: string): Mark | undefined {
  return state.doc.marks.find((m) => m.id === id);
}

// A press of the primary button at `p` (image pixels).
export function pointerDown(state: EditorState, p: Point, info: PressInfo): Step {
  const { doc } = state;
  const selected = state.selectedId === null ? undefined : findMark(state, state.selectedId);
  if (selected !== undefined) {
    const handle = handleAt(selected, p, HANDLE_GRAB / info.viewScale);
    if (handle !== null) {
      return { actions: [{ type: "beginDrag" }], gesture: { kind: "resize", id: selected.id, handle } };
    }
  }

  // An existing mark wins over every tool: a press on it selects and moves it.
  const hit = markAt(doc.marks, p, HIT_TOLERANCE / info.viewScale, info.textBounds, doc.scale);
  if (hit !== null) {
    if (hit.kind === "text" && (info.clickCount >= 2 || hit.id === state.selectedId)) {
      return { actions: [{ type: "startEditing", id: hit.id }], gesture: null };
    }
    return {
      actions: [{ type: "select", id: hit.id }, { type: "beginDrag" }],
      gesture: { kind: "move", id: hit.id, last: p },
    };
  }

  if (state.tool === "select") {
    return { actions: [{ type: "setSelection", rect: null }], gesture: { kind: "marquee", start: p } };
  }

  const mark = createMark(state, p);
  if (mark === null) return { actions: [], gesture: null };
  const withMark = { ...doc, marks: [...doc.marks, mark] };
  if (mark.kind === "counter") {
    return { actions: [{ type: "commit", doc: withMark, selectedId: null }], gesture: null };
  }
  if (mark.kind === "text") {
    return {
      actions: [
        { type: "commit", doc: withMark, selectedId: mark.id },
        { type: "startEditing", id: mark.id },
      ],
      gesture: null,
    };
  }
  return {
    actions: [{ type: "select", id: null }, { type: "beginDrag" }, { type: "preview", doc: withMark }],
    gesture: { kind: "create", id: mark.id, start: p },
  };
}

// A pointer movement to `p`; `state` is the latest state, after the previous movement's preview.
export function pointerMove(state: EditorState, gesture: Gesture | null, p: Point, shift: boolean): Step {
  if (gesture === null) return { actions: [], gesture };
  if (gesture.kind === "marquee") {
    return { actions: [{ type: "setSelection", rect: boxFromPoints(gesture.start, p) }], gesture };
  }
  const mark = findMark(state, gesture.id);
  if (mark === undefined) return { actions: [], gesture };
  switch (gesture.kind) {
    case "create":
      return {
        actions: [{ type: "preview", doc: replaced(state, extendMark(mark, gesture.start, p, shift)) }],
        gesture,
      };
    case "move": {
      const moved = moveMark(mark, p.x - gesture.last.x, p.y - gesture.last.y);
      return { actions: [{ type: "preview", doc: replaced(state, moved) }], gesture: { ...gesture, last: p } };
    }
    case "resize":
      return { actions: [{ type: "preview", doc: replaced(state, dragHandle(mark, gesture.handle, p)) }], gesture };
    default:
      return unreachable(gesture);
  }
}

// Release or cancel of the pointer: the gesture ends.
export function pointerUp(state: EditorState, gesture: Gesture | null): EditorAction[] {
  if (gesture === null || gesture.kind === "marquee") {
    const sel = state.selection;
    if (sel !== null && (sel.width < MIN_MARK_SIZE || sel.height < MIN_MARK_SIZE)) {
      return [{ type: "setSelection", rect: null }];
    }
    return [];
  }
  if (gesture.kind === "create") {
    const mark = findMark(state, gesture.id);
    const actions: EditorAction[] = [];
    if (mark === undefined || isDegenerate(mark)) {
      // Back to the document before the press: neither a mark nor a history step remains.
      if (state.dragBase !== null) actions.push({ type: "preview", doc: state.dragBase });
    } else {
      actions.push({ type: "select", id: mark.id });
    }
    actions.push({ type: "endDrag" });
    return actions;
  }
  return [{ type: "endDrag" }];
}

// The annotation document of one capture and the editor state around it: marks, styles, the
// reducer of named actions and its undo/redo history.
//
// Documents never change in place. Every action returns a new state; unchanged marks are shared
// between the documents of the history, so a step costs the new list and the changed marks.
// All coordinates are image pixels of the uncropped capture; mark sizes are points and become
// pixels by multiplying with the document's scale.

import { unreachable } from "../shared/unreachable";

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type ArrowStyle = "solid" | "open";
export type Fill = "outline" | "filled";
export type ConcealMode = "pixelate" | "blur";
export type TextStyle = "plain" | "label";

export interface ArrowMark {
  id: string;
  kind: "arrow";
  from: Point;
  to: Point;
  color: string;
  size: number;
  arrowStyle: ArrowStyle;
}

export interface LineMark {
  id: string;
  kind: "line";
  from: Point;
  to: Point;
  color: string;
  size: number;
  dashed: boolean;
}

export interface RectMark {
  id: string;
  kind: "rect";
  rect: Box;
  color: string;
  size: number;
  fill: Fill;
}

export interface OvalMark {
  id: string;
  kind: "oval";
  rect: Box;
  color: string;
  size: number;
  fill: Fill;
}

export interface FreehandMark {
  id: string;
  kind: "freehand";
  points: readonly Point[];
  color: string;
  size: number;
}

export interface HighlightMark {
  id: string;
  kind: "highlight";
  rect: Box;
  color: string;
}

export interface ConcealMark {
  id: string;
  kind: "conceal";
  rect: Box;
  mode: ConcealMode;
}

export interface SpotlightMark {
  id: string;
  kind: "spotlight";
  rect: Box;
}

export interface CounterMark {
  id: string;
  kind: "counter";
  center: Point;
  color: string;
  size: number;
  value: number;
}

export interface TextMark {
  id: string;
  kind: "text";
  origin: Point;
  text: string;
  color: string;
  size: number;
  textStyle: TextStyle;
}

export type Mark =
  | ArrowMark
  | LineMark
  | RectMark
  | OvalMark
  | FreehandMark
  | HighlightMark
  | ConcealMark
  | SpotlightMark
  | CounterMark
  | TextMark;

export type MarkKind = Mark["kind"];

export interface AnnotationDoc {
  width: number;
  height: number;
  scale: number;
  crop: Box;
  marks: readonly Mark[];
}

export interface MarkStyle {
  arrowStyle: ArrowStyle;
  color: string;
  concealMode: ConcealMode;
  dashed: boolean;
  fill: Fill;
  fontSize: number;
  highlightColor: string;
  size: number;
  textStyle: TextStyle;
}

export const DEFAULT_STYLE: MarkStyle = {
  arrowStyle: "solid",
  color: "#e5383b",
  concealMode: "pixelate",
  dashed: false,
  fill: "outline",
  fontSize: 20,
  highlightColor: "#ffe74c",
  size: 4,
  textStyle: "plain",
};

export const PALETTE = [
  "#e5383b",
  "#f77f00",
  "#fcbf49",
  "#2a9d8f",
  "#3a86ff",
  "#8338ec",
  "#111111",
  "#ffffff",
] as const;
export const MARKER_PALETTE = ["#ffe74c", "#a7f3a1", "#9ad7ff", "#ffb3d9"] as const;
export const STROKE_SIZES = [2, 4, 6, 10] as const;
export const FONT_SIZES = [14, 20, 28, 40] as const;

export const HISTORY_LIMIT = 100;

export type Tool = "select" | MarkKind;

export interface EditorState {
  doc: AnnotationDoc;
  past: readonly AnnotationDoc[];
  future: readonly AnnotationDoc[];
  dragBase: AnnotationDoc | null;
  selectedId: string | null;
  editingId: string | null;
  selection: Box | null;
  style: MarkStyle;
  tool: Tool;
}

export type EditorAction =
  | { type: "setTool"; tool: Tool }
  | { type: "setStyle"; style: Partial<MarkStyle> }
  | { type: "commit"; doc: AnnotationDoc; selectedId?: string | null }
  | { type: "beginDrag" }
  | { type: "preview"; doc: AnnotationDoc }
  | { type: "endDrag" }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "select"; id: string | null }
  | { type: "setSelection"; rect: Box | null }
  | { type: "crop" }
  | { type: "resetCrop" }
  | { type: "deleteSelected" }
  | { type: "duplicateSelected"; offset: number }
  | { type: "nudge"; dx: number; dy: number }
  | { type: "startEditing"; id: string }
  | { type: "finishEditing"; text: string };

export function createDoc(width: number, height: number, scale: number): AnnotationDoc {
  return { width, height, scale, crop: { x: 0, y: 0, width, height }, marks: [] };
}

export function initialEditorState(doc: AnnotationDoc): EditorState {
  return {
    doc,
    past: [],
    future: [],
    dragBase: null,
    selectedId: null,
    editingId: null,
    selection: null,
    style: DEFAULT_STYLE,
    tool: "select",
  };
}

let markCounter = 0;

// Time plus a page-wide counter: unique within the page even for ids made in the same millisecond.
export function newMarkId(): string {
  markCounter += 1;
  return "s" + Date.now().toString(36) + markCounter.toString(36);
}

// Follows the counters present, so deleting the highest frees its number again.
export function nextCounterValue(doc: AnnotationDoc): number {
  let highest = 0;
  for (const mark of doc.marks) {
    if (mark.kind === "counter" && mark.value > highest) highest = mark.value;
  }
  return highest + 1;
}

export function counterRadius(size: number, scale: number): number {
  return (2.5 * size + 10) * scale;
}

export function boxFromPoints(a: Point, b: Point): Box {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  };
}

export function intersectBoxes(a: Box, b: Box): Box {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(0, Math.min(a.x + a.width, b.x + b.width) - x),
    height: Math.max(0, Math.min(a.y + a.height, b.y + b.height) - y),
  };
}

export function pixelAlign(box: Box): Box {
  const x = Math.floor(box.x);
  const y = Math.floor(box.y);
  return {
    x,
    y,
    width: Math.ceil(box.x + box.width) - x,
    height: Math.ceil(box.y + box.height) - y,
  };
}

function shifted(p: Point, dx: number, dy: number): Point {
  return { x: p.x + dx, y: p.y + dy };
}

export function moveMark(m: Mark, dx: number, dy: number): Mark {
  switch (m.kind) {
    case "arrow":
    case "line":
      return { ...m, from: shifted(m.from, dx, dy), to: shifted(m.to, dx, dy) };
    case "freehand":
      return { ...m, points: m.points.map((p) => shifted(p, dx, dy)) };
    case "counter":
      return { ...m, center: shifted(m.center, dx, dy) };
    case "text":
      return { ...m, origin: shifted(m.origin, dx, dy) };
    case "rect":
    case "oval":
    case "highlight":
    case "conceal":
    case "spotlight":
      return { ...m, rect: { ...m.rect, x: m.rect.x + dx, y: m.rect.y + dy } };
    default:
      return unreachable(m);
  }
}

// The mark that the current tool starts at a point, or null for the select tool.
export function createMark(state: EditorState, point: Point): Mark | null {
  const { style, tool } = state;
  const id = newMarkId();
  const at = { x: point.x, y: point.y };
  const box = (): Box => ({ x: point.x, y: point.y, width: 0, height: 0 });
  switch (tool) {
    case "select":
      return null;
    case "arrow":
      return {
        id,
        kind: "arrow",
        from: at,
        to: { ...at },
        color: style.color,
        size: style.size,
        arrowStyle: style.arrowStyle,
      };
    case "line":
      return { id, kind: "line", from: at, to: { ...at }, color: style.color, size: style.size, dashed: style.dashed };
    case "rect":
    case "oval":
      return { id, kind: tool, rect: box(), color: style.color, size: style.size, fill: style.fill };
    case "freehand":
      return { id, kind: "freehand", points: [at], color: style.color, size: style.size };
    case "highlight":
      return { id, kind: "highlight", rect: box(), color: style.highlightColor };
    case "conceal":
      return { id, kind: "conceal", rect: box(), mode: style.concealMode };
    case "spotlight":
      return { id, kind: "spotlight", rect: box() };
    case "counter":
      return {
        id,
        kind: "counter",
        center: at,
        color: style.color,
        size: style.size,
        value: nextCounterValue(state.doc),
      };
    case "text":
      return {
        id,
        kind: "text",
        origin: at,
        text: "",
        color: style.color,
        size: style.fontSize,
        textStyle: style.textStyle,
      };
    default:
      return unreachable(tool);
  }
}

// Takes over the fields of a style change that apply to the mark's kind, each only when present.
export function applyStyle(mark: Mark, change: Partial<MarkStyle>): Mark {
  const pick = <K extends keyof MarkStyle>(key: K): Partial<Pick<MarkStyle, K>> =>
    change[key] === undefined ? {} : ({ [key]: change[key] } as Pick<MarkStyle, K>);
  switch (mark.kind) {
    case "arrow":
      return { ...mark, ...pick("arrowStyle"), ...pick("color"), ...pick("size") };
    case "line":
      return { ...mark, ...pick("color"), ...pick("dashed"), ...pick("size") };
    case "rect":
    case "oval":
      return { ...mark, ...pick("color"), ...pick("fill"), ...pick("size") };
    case "freehand":
    case "counter":
      return { ...mark, ...pick("color"), ...pick("size") };
    case "highlight":
      return change.highlightColor === undefined ? mark : { ...mark, color: change.highlightColor };
    case "conceal":
      return change.concealMode === undefined ? mark : { ...mark, mode: change.concealMode };
    case "text":
      return {
        ...mark,
        ...pick("color"),
        ...(change.fontSize === undefined ? {} : { size: change.fontSize }),
        ...pick("textStyle"),
      };
    case "spotlight":
      return mark;
    default:
      return unreachable(mark);
  }
}

function findMark(doc: AnnotationDoc, id: string | null): Mark | undefined {
  return id === null ? undefined : doc.marks.find((m) => m.id === id);
}

function replaceMark(doc: AnnotationDoc, mark: Mark): AnnotationDoc {
  return { ...doc, marks: doc.marks.map((m) => (m.id === mark.id ? mark : m)) };
}

function withPast(past: readonly AnnotationDoc[], earlier: AnnotationDoc): AnnotationDoc[] {
  const next = [...past, earlier];
  return next.length > HISTORY_LIMIT ? next.slice(next.length - HISTORY_LIMIT) : next;
}

export function pushHistory(state: EditorState, doc: AnnotationDoc): EditorState {
  return { ...state, past: withPast(state.past, state.doc), doc, future: [] };
}

const TRAILING_BLANKS = /[ \t\n]+$/;

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case "setTool": {
      const marks = state.doc.marks.filter((m) => m.kind !== "text" || m.text !== "");
      const doc = marks.length === state.doc.marks.length ? state.doc : { ...state.doc, marks };
      return { ...state, doc, editingId: null, selectedId: null, selection: null, tool: action.tool };
    }
    case "setStyle": {
      const restyled = { ...state, style: { ...state.style, ...action.style } };
      const mark = findMark(state.doc, state.selectedId);
      if (mark === undefined) return restyled;
      return pushHistory(restyled, replaceMark(state.doc, applyStyle(mark, action.style)));
    }
    case "commit": {
      const next = pushHistory(state, action.doc);
      return action.selectedId === undefined ? next : { ...next, selectedId: action.selectedId };
    }
    case "beginDrag":
      return { ...state, dragBase: state.doc };
    case "preview":
      return { ...state, doc: action.doc };
    case "endDrag":
      if (state.dragBase === null || state.dragBase === state.doc) return { ...state, dragBase: null };
      return { ...state, past: withPast(state.past, state.dragBase), future: [], dragBase: null };
    case "undo": {
      // A gesture in progress owns the document until it ends: undoing under it would move
      // the half-dragged document into the redo list and let the gesture's end record a step
      // on top of the undone one. The undo is ignored; the finished gesture can be undone.
      if (state.dragBase !== null || state.past.length === 0) return state;
      return {
        ...state,
        doc: state.past[state.past.length - 1]!,
        past: state.past.slice(0, -1),
        future: [state.doc, ...state.future],
        selectedId: null,
        editingId: null,
      };
    }
    case "redo": {
      if (state.dragBase !== null || state.future.length === 0) return state;
      return {
        ...state,
        doc: state.future[0]!,
        past: [...state.past, state.doc],
        future: state.future.slice(1),
        selectedId: null,
        editingId: null,
      };
    }
    case "select":
      return { ...state, selectedId: action.id, selection: null };
    case "setSelection":
      return { ...state, selection: action.rect, selectedId: null };
    case "crop": {
      if (state.selection === null) return state;
      const cleared = { ...state, selection: null };
      const overlap = intersectBoxes(state.selection, state.doc.crop);
      // An empty overlap would still align to a one-pixel sliver at a fractional edge.
      if (overlap.width <= 0 || overlap.height <= 0) return cleared;
      const crop = pixelAlign(overlap);
      if (crop.width < 1 || crop.height < 1) return cleared;
      return pushHistory(cleared, { ...state.doc, crop });
    }
    case "resetCrop": {
      const { width, height } = state.doc;
      return pushHistory(state, { ...state.doc, crop: { x: 0, y: 0, width, height } });
    }
    case "deleteSelected": {
      const mark = findMark(state.doc, state.selectedId);
      if (mark === undefined) return state;
      const doc = { ...state.doc, marks: state.doc.marks.filter((m) => m !== mark) };
      return { ...pushHistory(state, doc), selectedId: null, editingId: null };
    }
    case "duplicateSelected": {
      const mark = findMark(state.doc, state.selectedId);
      if (mark === undefined) return state;
      let id = newMarkId();
      while (state.doc.marks.some((m) => m.id === id)) id = newMarkId();
      const copy = { ...moveMark(mark, action.offset, action.offset), id };
      const doc = { ...state.doc, marks: [...state.doc.marks, copy] };
      return { ...pushHistory(state, doc), selectedId: id };
    }
    case "nudge": {
      const mark = findMark(state.doc, state.selectedId);
      if (mark === undefined) return state;
      return pushHistory(state, replaceMark(state.doc, moveMark(mark, action.dx, action.dy)));
    }
    case "startEditing":
      if (findMark(state.doc, action.id) === undefined) return state;
      return { ...state, editingId: action.id, selectedId: action.id };
    case "finishEditing": {
      const mark = findMark(state.doc, state.editingId);
      if (mark === undefined || mark.kind !== "text") return { ...state, editingId: null };
      const text = action.text.replace(TRAILING_BLANKS, "");
      if (text === "") {
        const doc = { ...state.doc, marks: state.doc.marks.filter((m) => m !== mark) };
        return { ...state, doc, selectedId: null, editingId: null };
      }
      return { ...state, doc: replaceMark(state.doc, { ...mark, text }), selectedId: mark.id, editingId: null };
    }
    default:
      return unreachable(action);
  }
}

// Geometry of marks for the pointer work and the selection layer: bounds, hit tests, handles,
// resizing, Shift snapping, growing a mark while it is drawn, and what is too small to keep.
//
// Everything is in image pixels. Tolerances the user feels are screen pixels; the caller divides
// them by the view scale (screen pixels per image pixel) before passing them in.

import { boxFromPoints, counterRadius, type Box, type Mark, type Point } from "./model";
import { unreachable } from "../shared/unreachable";

export const HIT_TOLERANCE = 6;
export const HANDLE_GRAB = 7;
export const MIN_MARK_SIZE = 3;

export type BoxHandle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export type HandleName = BoxHandle | "start" | "end";

export interface Handle {
  name: HandleName;
  at: Point;
}

// The boxes the renderer measured for text marks, by mark id.
export type TextBounds = ReadonlyMap<string, Box>;

export function containsPoint(box: Box, point: Point, margin = 0): boolean {
  if (box.width < 0 || box.height < 0) return false;
  return (
    box.x - margin <= point.x &&
    point.x <= box.x + box.width + margin &&
    box.y - margin <= point.y &&
    point.y <= box.y + box.height + margin
  );
}

export function insetBox(box: Box, d: number): Box {
  return { x: box.x + d, y: box.y + d, width: box.width - 2 * d, height: box.height - 2 * d };
}

export function distanceToSegment(point: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const lengthSquared = dx * dx + dy * dy;
  let t = lengthSquared === 0 ? 0 : ((point.x - a.x) * dx + (point.y - a.y) * dy) / lengthSquared;
  t = Math.max(0, Math.min(1, t));
  return Math.hypot(point.x - (a.x + t * dx), point.y - (a.y + t * dy));
}

export function boundsOfPoints(points: readonly Point[]): Box {
  if (points.length === 0) return { x: 0, y: 0, width: 0, height: 0 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    minX = Math.min(minX, p.x);
    minY = Math.min(minY, p.y);
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

export function nearPolyline(points: readonly Point[], point: Point, tolerance: number): boolean {
  for (let i = 1; i < points.length; i++) {
    if (distanceToSegment(point, points[i - 1]!, points[i]!) <= tolerance) return true;
  }
  return false;
}

export function markBounds(mark: Mark, textBounds: TextBounds, scale: number): Box {
  switch (mark.kind) {
    case "arrow":
    case "line":
      return boxFromPoints(mark.from, mark.to);
    case "freehand":
      return boundsOfPoints(mark.points);
    case "counter": {
      const r = counterRadius(mark.size, scale);
      return { x: mark.center.x - r, y: mark.center.y - r, width: 2 * r, height: 2 * r };
    }
    case "text":
      return textBounds.get(mark.id) ?? { x: mark.origin.x, y: mark.origin.y, width: 0, height: 0 };
    case "rect":
    case "oval":
    case "highlight":
    case "conceal":
    case "spotlight":
      return mark.rect;
    default:
      return unreachable(mark);
  }
}

// `tolerance` is already in image pixels.
export function hitTest(mark: Mark, point: Point, tolerance: number, textBounds: TextBounds, scale: number): boolean {
  switch (mark.kind) {
    case "arrow":
    case "line":
      return distanceToSegment(point, mark.from, mark.to) <= tolerance + mark.size * scale;
    case "freehand":
      return nearPolyline(mark.points, point, tolerance + mark.size * scale);
    case "rect":
    case "oval": {
      if (mark.fill === "filled") return containsPoint(mark.rect, point, tolerance);
      // A band along the outline; ovals use their bounding rect, which is what users aim at.
      const r = tolerance + mark.size * scale;
      return containsPoint(mark.rect, point, r) && !containsPoint(insetBox(mark.rect, r), point);
    }
    case "counter":
    case "text":
    case "highlight":
    case "conceal":
    case "spotlight":
      return containsPoint(markBounds(mark, textBounds, scale), point, tolerance);
    default:
      return unreachable(mark);
  }
}

// The topmost mark at a point: the one drawn last wins.
export function markAt(
  marks: readonly Mark[],
  point: Point,
  tolerance: number,
  textBounds: TextBounds,
  scale: number,
): Mark | null {
  for (let i = marks.length - 1; i >= 0; i--) {
    if (hitTest(marks[i]!, point, tolerance, textBounds, scale)) return marks[i]!;
  }
  return null;
}

export function boxHandles(box: Box): Handle[] {
  const { x, y, width: w, height: h } = box;
  return [
    { name: "nw", at: { x, y } },
    { name: "n", at: { x: x + w / 2, y } },
    { name: "ne", at: { x: x + w, y } },
    { name: "e", at: { x: x + w, y: y + h / 2 } },
    { name: "se", at: { x: x + w, y: y + h } },
    { name: "s", at: { x: x + w / 2, y: y + h } },
    { name: "sw", at: { x, y: y + h } },
    { name: "w", at: { x, y: y + h / 2 } },
  ];
}

export function markHandles(mark: Mark): Handle[] {
  switch (mark.kind) {
    case "arrow":
    case "line":
      return [
        { name: "start", at: mark.from },
        { name: "end", at: mark.to },
      ];
    case "rect":
    case "oval":
    case "highlight":
    case "conceal":
    case "spotlight":
      return boxHandles(mark.rect);
    case "counter":
    case "freehand":
    case "text":
      return [];
    default:
      return unreachable(mark);
  }
}

// The first handle within `grab` image pixels of the point (inclusive), in handle order.
export function handleAt(mark: Mark, point: Point, grab: number): HandleName | null {
  for (const handle of markHandles(mark)) {
    if (Math.hypot(point.x - handle.at.x, point.y - handle.at.y) <= grab) return handle.name;
  }
  return null;
}

function isBoxHandle(handle: HandleName): handle is BoxHandle {
  return handle !== "start" && handle !== "end";
}

export function resizeBox(box: Box, handle: BoxHandle, point: Point): Box {
  const left = handle.includes("w") ? point.x : box.x;
  const right = handle.includes("e") ? point.x : box.x + box.width;
  const top = handle.startsWith("n") ? point.y : box.y;
  const bottom = handle.startsWith("s") ? point.y : box.y + box.height;
  return boxFromPoints({ x: left, y: top }, { x: right, y: bottom });
}

export function dragHandle(mark: Mark, handle: HandleName, point: Point): Mark {
  const at = { x: point.x, y: point.y };
  switch (mark.kind) {
    case "arrow":
    case "line":
      if (handle === "start") return { ...mark, from: at };
      if (handle === "end") return { ...mark, to: at };
      return mark;
    case "rect":
    case "oval":
    case "highlight":
    case "conceal":
    case "spotlight":
      return isBoxHandle(handle) ? { ...mark, rect: resizeBox(mark.rect, handle, point) } : mark;
    case "counter":
    case "freehand":
    case "text":
      return mark;
    default:
      return unreachable(mark);
  }
}

export function snapAngle(start: Point, point: Point): Point {
  const dx = point.x - start.x;
  const dy = point.y - start.y;
  const step = Math.PI / 4;
  // Math.round takes an exact half towards the larger angle.
  const angle = Math.round(Math.atan2(dy, dx) / step) * step;
  const distance = Math.hypot(dx, dy);
  return { x: start.x + distance * Math.cos(angle), y: start.y + distance * Math.sin(angle) };
}

export function snapSquare(start: Point, point: Point): Point {
  const dx = point.x - start.x;
  const dy = point.y - start.y;
  const side = Math.max(Math.abs(dx), Math.abs(dy));
  return { x: start.x + (dx < 0 ? -side : side), y: start.y + (dy < 0 ? -side : side) };
}

// The mark after the pointer moved to `point` while it is being drawn from `start`.
export function extendMark(mark: Mark, start: Point, point: Point, shift: boolean): Mark {
  switch (mark.kind) {
    case "arrow":
    case "line":
      return { ...mark, to: shift ? snapAngle(start, point) : { x: point.x, y: point.y } };
    case "freehand":
      return { ...mark, points: [...mark.points, { x: point.x, y: point.y }] };
    case "rect":
    case "oval":
    case "highlight":
    case "conceal":
    case "spotlight":
      return { ...mark, rect: boxFromPoints(start, shift ? snapSquare(start, point) : point) };
    case "counter":
    case "text":
      return mark;
    default:
      return unreachable(mark);
  }
}

export function isDegenerate(mark: Mark): boolean {
  switch (mark.kind) {
    case "arrow":
    case "line":
      return Math.hypot(mark.to.x - mark.from.x, mark.to.y - mark.from.y) < MIN_MARK_SIZE;
    case "freehand":
      return mark.points.length < 2;
    case "rect":
    case "oval":
    case "highlight":
    case "conceal":
    case "spotlight":
      return mark.rect.width < MIN_MARK_SIZE || mark.rect.height < MIN_MARK_SIZE;
    case "counter":
    case "text":
      return false;
    default:
      return unreachable(mark);
  }
}

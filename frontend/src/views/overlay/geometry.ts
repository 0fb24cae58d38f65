// The selection overlay's arithmetic, in points relative to the display's top-left corner; only
// the loupe goes to image pixels (points × scale).
import type { WindowInfo } from "../../bridge/types";
import type { Point } from "../../editor/model";

export const LOUPE_SIZE = 120;
// Side of the magnified square in image pixels: each becomes an 8 × 8 block of the loupe.
export const LOUPE_SAMPLE = 15;
export const LOUPE_OFFSET = 24;
// Room kept below the loupe for its coordinate label when deciding to flip it upwards.
export const LOUPE_LABEL_ALLOWANCE = 24;
export const MIN_DRAG = 2;
export const SIZE_PILL_LIFT = 26;
export const WINDOW_LABEL_INSET = 8;

export interface Size {
  width: number;
  height: number;
}

// The first window in list order (topmost first) whose frame holds the point; left and top
// edges belong to the window, right and bottom edges do not.
export function windowAt(windows: readonly WindowInfo[], point: Point): WindowInfo | null {
  for (const window of windows) {
    const { x, y, width, height } = window.frame;
    if (x <= point.x && point.x < x + width && y <= point.y && point.y < y + height) return window;
  }
  return null;
}

export function windowLabel(window: WindowInfo): string {
  return window.title === "" ? window.app : `${window.app} – ${window.title}`;
}

// Where the loupe stands: below right of the pointer, flipped to the left or above it where it
// would leave the display.
export function loupePosition(pointer: Point, display: Size): { left: number; top: number } {
  let left = pointer.x + LOUPE_OFFSET;
  let top = pointer.y + LOUPE_OFFSET;
  if (pointer.x + LOUPE_OFFSET + LOUPE_SIZE > display.width) left = pointer.x - LOUPE_SIZE - LOUPE_OFFSET;
  if (pointer.y + LOUPE_OFFSET + LOUPE_SIZE + LOUPE_LABEL_ALLOWANCE > display.height) {
    top = pointer.y - LOUPE_SIZE - LOUPE_OFFSET - LOUPE_LABEL_ALLOWANCE;
  }
  return { left, top };
}

// Whole points, halves upwards.
export function wholePoints(value: number): number {
  return Math.round(value);
}

export function sizeText(size: Size): string {
  return `${wholePoints(size.width)} × ${wholePoints(size.height)}`;
}

// The image pixel square the loupe magnifies: its top-left corner, with the pixel under the
// pointer in the middle.
export function loupeSource(pointer: Point, scale: number): { sx: number; sy: number } {
  const half = Math.floor(LOUPE_SAMPLE / 2);
  return { sx: Math.floor(pointer.x * scale) - half, sy: Math.floor(pointer.y * scale) - half };
}

// The outer rectangle with the highlight cut out (even-odd filling), as one SVG path.
export function shadePath(
  display: Size,
  highlight: { x: number; y: number; width: number; height: number } | null,
): string {
  const outer = `M0 0H${display.width}V${display.height}H0Z`;
  if (!highlight) return outer;
  const { x, y, width, height } = highlight;
  return `${outer}M${x} ${y}h${width}v${height}h${-width}Z`;
}

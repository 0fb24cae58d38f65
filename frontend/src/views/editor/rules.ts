// The small rules the editor's commands follow: zoom limits and the wheel, chords, toasts, the
// area that text recognition reads, the status bar's size.

import type { Recognized } from "../../bridge/types";
import { intersectBoxes, pixelAlign, type AnnotationDoc, type Box } from "../../editor/model";

export const ZOOM_STEP = 1.25;
export const ZOOM_MIN = 0.05;
export const ZOOM_MAX = 16;
export const TOAST_MS = 3000;
// Points; the document's scale turns them into image pixels.
export const NUDGE = 1;
export const NUDGE_FAR = 10;
export const DUPLICATE_OFFSET = 12;
export const OCR_PREVIEW = 60;

// One Ctrl chord as the key map names it: the key's value in lower case, after "⇧" when Shift is
// held for a letter. For any other key Shift is part of typing its character ("=" is Shift+0 on
// a German keyboard, "+" is Shift+= on an American one), so the character alone names the chord.
export function keyChord(event: { key: string; shiftKey: boolean }): string {
  const key = event.key.toLowerCase();
  const letter = key !== key.toUpperCase();
  return (event.shiftKey && letter ? "⇧" : "") + key;
}

export function clampZoom(zoom: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
}

// Wheel zoom. Engines report a notch of a mouse wheel very differently (WebKitGTK 54 to 78
// pixels, Chromium 100, others 3 lines), and touchpads send many small deltas. A delta is taken
// in pixels and counts as at most one notch, and a notch zooms by WHEEL_STEP: every engine's notch
// is one step, and a touchpad zooms smoothly by small parts of it.
export const WHEEL_STEP = 1.2;
const WHEEL_NOTCH_PX = 50;
const WHEEL_LINE_PX = 20;

export interface WheelDelta {
  deltaY: number;
  // WheelEvent's unit: 0 pixels, 1 lines, 2 pages.
  deltaMode: number;
}

export function wheelFactor({ deltaY, deltaMode }: WheelDelta): number {
  const pixels = deltaMode === 2 ? deltaY * WHEEL_NOTCH_PX : deltaMode === 1 ? deltaY * WHEEL_LINE_PX : deltaY;
  const notches = Math.max(-1, Math.min(1, pixels / WHEEL_NOTCH_PX));
  return WHEEL_STEP ** -notches;
}

// Runs of white space become one space; long texts are cut with an ellipsis.
export function recognitionPreview(text: string): string {
  const flat = text.replace(/\s+/gu, " ").trim();
  const chars = Array.from(flat);
  return chars.length > OCR_PREVIEW ? chars.slice(0, OCR_PREVIEW).join("") + "…" : flat;
}

export function recognizedToast(result: Recognized): string {
  switch (result.found) {
    case "text":
      return "Text kopiert: " + recognitionPreview(result.text);
    case "code":
      return "QR-Code kopiert: " + recognitionPreview(result.text);
    default:
      return "Kein Text erkannt";
  }
}

// The toast after a save: the file's name without its folder.
export function savedToast(path: string | null): string {
  if (path === null) return "Gespeichert";
  return "Gespeichert: " + path.slice(path.lastIndexOf("/") + 1);
}

// The capture's pixels that text recognition reads: the selection's part inside the crop, or the
// crop. Null when that is less than a pixel wide or high.
export function recognitionArea(doc: AnnotationDoc, selection: Box | null): Box | null {
  let area = doc.crop;
  if (selection !== null) {
    const inside = intersectBoxes(selection, doc.crop);
    if (inside.width <= 0 || inside.height <= 0) return null;
    area = inside;
  }
  const aligned = pixelAlign(area);
  return aligned.width < 1 || aligned.height < 1 ? null : aligned;
}

// The error text the core sent (a plain string), or the message of a failure on this side.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The status bar's size: the selection, else the crop, in points or in pixels.
export function sizeText(box: Box, scale: number, pixels: boolean): string {
  if (pixels) return `${Math.round(box.width)}×${Math.round(box.height)} px`;
  return `${Math.round(box.width / scale)}×${Math.round(box.height / scale)} pt`;
}

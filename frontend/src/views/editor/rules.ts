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

// One Ctrl chord as the key map names it: "⇧" when Shift is held, then the key's value in lower case.
export function keyChord(event: { key: string; shiftKey: boolean }): string {
  return (event.shiftKey ? "⇧" : "") + event.key.toLowerCase();
}

export function clampZoom(zoom: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
}

// One wheel event's zoom factor.
export function wheelFactor(deltaY: number): number {
  return Math.exp(-deltaY * 0.01);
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

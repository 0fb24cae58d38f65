// The editor's commands as one table of ids, reached from the menu bar, the Ctrl key map, the
// toolbar and a few plain keys; and the small rules the commands follow (zoom limits, toasts,
// the area that text recognition reads).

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

// Commands the editor performs itself.
export const EDITOR_COMMANDS = [
  "close",
  "copy-image",
  "crop",
  "duplicate",
  "ocr",
  "pin",
  "redo",
  "reset-crop",
  "save",
  "save-as",
  "undo",
  "zoom-actual",
  "zoom-fit",
  "zoom-in",
  "zoom-out",
] as const;
export type EditorCommand = (typeof EDITOR_COMMANDS)[number];

// Commands handed to the core as the actions of the same id.
export const FORWARDED_COMMANDS = ["open-file", "load-clipboard", "settings"] as const;
export type ForwardedCommand = (typeof FORWARDED_COMMANDS)[number];

export type CommandId = EditorCommand | ForwardedCommand;

export function isEditorCommand(id: string): id is EditorCommand {
  return (EDITOR_COMMANDS as readonly string[]).includes(id);
}

export function isForwardedCommand(id: string): id is ForwardedCommand {
  return (FORWARDED_COMMANDS as readonly string[]).includes(id);
}

// Ctrl chords of this platform: "⇧" when Shift is held, then the key's value in lower case.
export const CTRL_KEYMAP: Readonly<Record<string, CommandId>> = {
  z: "undo",
  "⇧z": "redo",
  y: "redo",
  s: "save",
  "⇧s": "save-as",
  "⇧c": "copy-image",
  p: "pin",
  "⇧t": "ocr",
  d: "duplicate",
  "=": "zoom-in",
  "+": "zoom-in",
  "-": "zoom-out",
  "0": "zoom-actual",
  "1": "zoom-fit",
  o: "open-file",
  "⇧v": "load-clipboard",
  ",": "settings",
  w: "close",
};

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

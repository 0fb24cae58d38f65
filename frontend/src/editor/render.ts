// Paints an annotation document over its capture on a 2D canvas, exports it as PNG, and reads the
// capture's colour under the pointer.
//
// The canvas has one pixel per image pixel of the crop; the editor scales the element on screen.
// Marks are layered by class, whatever their order in the document: concealment, highlighter,
// spotlight dimming, then every other mark. Document order decides only within a class.

import { contrastColor, type ColorSample } from "./color";
import { loadTextFaces, TEXT_FAMILY } from "./fonts";
import { markBounds, markHandles, type TextBounds } from "./geometry";
import { counterRadius, type AnnotationDoc, type Box, type ConcealMode, type Mark, type TextMark } from "./model";
import { unreachable } from "../shared/unreachable";

export const FONT_STACK = `${TEXT_FAMILY}, -apple-system, BlinkMacSystemFont, "SF Pro Text", "Helvetica Neue", sans-serif`;
export const LINE_HEIGHT = 1.25;
export const SHADOW_COLOR = "rgba(0, 0, 0, 0.3)";
export const SPOTLIGHT_DIM = "rgba(0, 0, 0, 0.55)";
export const SELECTION_SHADE = "rgba(0, 0, 0, 0.35)";
export const HANDLE_COLOR = "#5f6f84";
const CONCEAL_CELL: Record<ConcealMode, number> = { pixelate: 8, blur: 6 };

export const CANVAS_UNAVAILABLE = "Zeichenfläche nicht verfügbar";

export type CaptureImage = HTMLImageElement | HTMLCanvasElement | ImageBitmap | OffscreenCanvas;
export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
export type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

export interface RenderUi {
  editingId: string | null;
  selectedId: string | null;
  selection: Box | null;
}

export interface RenderInput {
  doc: AnnotationDoc;
  image: CaptureImage;
  // Filled by the drawing with the box of every text drawn; owned by the caller.
  textBounds: Map<string, Box>;
  // Null for export: no selection shade, outlines or handles.
  ui: RenderUi | null;
  viewScale: number;
}

export function imageSize(image: CaptureImage): { width: number; height: number } {
  if (typeof HTMLImageElement !== "undefined" && image instanceof HTMLImageElement) {
    return { width: image.naturalWidth, height: image.naturalHeight };
  }
  return { width: image.width, height: image.height };
}

// ---- Measurements shared by the drawing and its tests

export function arrowHeadLength(length: number, size: number, scale: number): number {
  return Math.min(0.6 * length, 4 * size * scale + 8 * scale);
}

export interface TextLayout {
  lines: string[];
  fontPx: number;
  lineStep: number;
  padding: number;
  box: Box;
  cornerRadius: number;
  font: string;
}

export function textFont(fontPx: number): string {
  return `600 ${fontPx}px ${FONT_STACK}`;
}

// `measure` gives a line's width in pixels in the text's font.
export function textLayout(mark: TextMark, scale: number, measure: (line: string) => number): TextLayout {
  const fontPx = Math.round(mark.size * scale);
  const lines = mark.text.split("\n");
  const lineStep = LINE_HEIGHT * fontPx;
  let width = 0.5 * fontPx;
  for (const line of lines) width = Math.max(width, measure(line));
  const padding = mark.textStyle === "label" ? 0.35 * fontPx : 0;
  return {
    lines,
    fontPx,
    lineStep,
    padding,
    box: {
      x: mark.origin.x,
      y: mark.origin.y,
      width: width + 2 * padding,
      height: lines.length * lineStep + 2 * padding,
    },
    cornerRadius: 0.25 * fontPx,
    font: textFont(fontPx),
  };
}

export function concealGrid(rect: Box, mode: ConcealMode, scale: number): { cols: number; rows: number } {
  const cell = CONCEAL_CELL[mode] * scale;
  return {
    cols: Math.max(1, Math.round(rect.width / cell)),
    rows: Math.max(1, Math.round(rect.height / cell)),
  };
}

// ---- Canvases

// A detached canvas element where there is a document: every web view can draw on it and encode
// it. OffscreenCanvas only where there is no document (a worker).
export function makeCanvas(width: number, height: number): AnyCanvas {
  if (typeof document === "undefined") return new OffscreenCanvas(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function context2d(canvas: AnyCanvas, settings?: CanvasRenderingContext2DSettings): Context2D | null {
  return canvas.getContext("2d", settings) as Context2D | null;
}

export function newCanvas(width: number, height: number): { canvas: AnyCanvas; ctx: Context2D } {
  const canvas = makeCanvas(Math.max(1, Math.round(width)), Math.max(1, Math.round(height)));
  const ctx = context2d(canvas);
  if (ctx === null) throw new Error(CANVAS_UNAVAILABLE);
  return { canvas, ctx };
}

async function encodePng(canvas: AnyCanvas): Promise<Uint8Array> {
  let blob: Blob | null;
  if (typeof OffscreenCanvas !== "undefined" && canvas instanceof OffscreenCanvas) {
    blob = await canvas.convertToBlob({ type: "image/png" });
  } else {
    blob = await new Promise<Blob | null>((resolve) => (canvas as HTMLCanvasElement).toBlob(resolve, "image/png"));
  }
  if (blob === null) throw new Error(CANVAS_UNAVAILABLE);
  return new Uint8Array(await blob.arrayBuffer());
}

// One small canvas serves every concealment of the page; it is resized per drawing.
let concealScratch: { canvas: AnyCanvas; ctx: Context2D | null } | null = null;

function scratch(): { canvas: AnyCanvas; ctx: Context2D | null } {
  if (concealScratch === null) {
    const canvas = makeCanvas(1, 1);
    concealScratch = { canvas, ctx: context2d(canvas) };
  }
  return concealScratch;
}

// ---- Marks

export function withShadow(ctx: Context2D, scale: number, drawing: () => void): void {
  ctx.save();
  ctx.shadowColor = SHADOW_COLOR;
  ctx.shadowBlur = 3 * scale;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = 1 * scale;
  try {
    drawing();
  } finally {
    ctx.restore();
  }
}

function drawArrow(ctx: Context2D, mark: Extract<Mark, { kind: "arrow" }>, scale: number): void {
  const w = mark.size * scale;
  const length = Math.hypot(mark.to.x - mark.from.x, mark.to.y - mark.from.y);
  if (length < 1) return;
  const h = arrowHeadLength(length, mark.size, scale);
  withShadow(ctx, scale, () => {
    ctx.translate(mark.from.x, mark.from.y);
    ctx.rotate(Math.atan2(mark.to.y - mark.from.y, mark.to.x - mark.from.x));
    ctx.fillStyle = mark.color;
    ctx.strokeStyle = mark.color;
    ctx.beginPath();
    if (mark.arrowStyle === "solid") {
      ctx.moveTo(0, -w / 4);
      ctx.lineTo(length - h, -0.6 * w);
      ctx.lineTo(length - h, -h / 2);
      ctx.lineTo(length, 0);
      ctx.lineTo(length - h, h / 2);
      ctx.lineTo(length - h, 0.6 * w);
      ctx.lineTo(0, w / 4);
      ctx.closePath();
      ctx.fill();
    } else {
      ctx.lineWidth = w;
      ctx.lineCap = "round";
      ctx.lineJoin = "round";
      ctx.moveTo(0, 0);
      ctx.lineTo(length, 0);
      ctx.moveTo(length - 0.8 * h, -0.5 * h);
      ctx.lineTo(length, 0);
      ctx.lineTo(length - 0.8 * h, 0.5 * h);
      ctx.stroke();
    }
  });
}

function drawFreehand(ctx: Context2D, mark: Extract<Mark, { kind: "freehand" }>, scale: number): void {
  const points = mark.points;
  if (points.length === 0) return;
  withShadow(ctx, scale, () => {
    ctx.strokeStyle = mark.color;
    ctx.lineWidth = mark.size * scale;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.beginPath();
    ctx.moveTo(points[0]!.x, points[0]!.y);
    for (let i = 1; i < points.length; i++) {
      const prev = points[i - 1]!;
      const p = points[i]!;
      ctx.quadraticCurveTo(prev.x, prev.y, (prev.x + p.x) / 2, (prev.y + p.y) / 2);
    }
    const last = points[points.length - 1]!;
    ctx.lineTo(last.x, last.y);
    ctx.stroke();
  });
}

// The box a text will take when drawn, measured in its font.
export function measureTextBox(ctx: Context2D, mark: TextMark, scale: number): Box {
  ctx.save();
  ctx.font = textFont(Math.round(mark.size * scale));
  const box = textLayout(mark, scale, (line) => ctx.measureText(line).width).box;
  ctx.restore();
  return box;
}

function drawText(ctx: Context2D, mark: TextMark, scale: number, textBounds: Map<string, Box>): void {
  ctx.save();
  const fontPx = Math.round(mark.size * scale);
  ctx.font = textFont(fontPx);
  ctx.textBaseline = "top";
  const layout = textLayout(mark, scale, (line) => ctx.measureText(line).width);
  const { box, lines, lineStep, padding } = layout;
  const contrast = contrastColor(mark.color);
  if (mark.textStyle === "label") {
    withShadow(ctx, scale, () => {
      ctx.fillStyle = mark.color;
      ctx.beginPath();
      ctx.roundRect(box.x, box.y, box.width, box.height, layout.cornerRadius);
      ctx.fill();
    });
    ctx.fillStyle = contrast;
  } else {
    ctx.lineJoin = "round";
    ctx.lineWidth = Math.max(2, 0.16 * fontPx);
    // A light text gets a dark outline, a dark text a white one.
    ctx.strokeStyle = contrast === "#111111" ? "rgba(0,0,0,0.55)" : "#ffffff";
    lines.forEach((line, i) => ctx.strokeText(line, box.x, box.y + i * lineStep));
    ctx.fillStyle = mark.color;
  }
  lines.forEach((line, i) => ctx.fillText(line, box.x + padding, box.y + padding + i * lineStep));
  ctx.restore();
  textBounds.set(mark.id, box);
}

function drawCounter(ctx: Context2D, mark: Extract<Mark, { kind: "counter" }>, scale: number): void {
  const r = counterRadius(mark.size, scale);
  const { x, y } = mark.center;
  withShadow(ctx, scale, () => {
    ctx.fillStyle = mark.color;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, 2 * Math.PI);
    ctx.fill();
  });
  ctx.save();
  ctx.strokeStyle = "#ffffff";
  ctx.lineWidth = Math.max(1, 0.12 * r);
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  ctx.stroke();
  ctx.font = `700 ${Math.round(1.1 * r)}px ${FONT_STACK}`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = contrastColor(mark.color);
  ctx.fillText(String(mark.value), x, y + 0.05 * r);
  ctx.restore();
}

// Reads the capture's own pixels, never other marks: a concealment can't be undone by what lies
// under it in the document.
function drawConceal(
  ctx: Context2D,
  mark: Extract<Mark, { kind: "conceal" }>,
  image: CaptureImage,
  scale: number,
): void {
  const { x, y, width: w, height: h } = mark.rect;
  if (w < 1 || h < 1) return;
  const { cols, rows } = concealGrid(mark.rect, mark.mode, scale);
  const small = scratch();
  if (small.ctx === null) return;
  small.canvas.width = cols;
  small.canvas.height = rows;
  small.ctx.imageSmoothingEnabled = true;
  small.ctx.drawImage(image, x, y, w, h, 0, 0, cols, rows);
  ctx.save();
  ctx.beginPath();
  ctx.rect(x, y, w, h);
  ctx.clip();
  ctx.imageSmoothingEnabled = mark.mode === "blur";
  if (mark.mode === "blur") ctx.imageSmoothingQuality = "high";
  ctx.drawImage(small.canvas, 0, 0, cols, rows, x, y, w, h);
  ctx.restore();
}

function drawHighlight(ctx: Context2D, mark: Extract<Mark, { kind: "highlight" }>): void {
  ctx.save();
  ctx.globalCompositeOperation = "multiply";
  ctx.fillStyle = mark.color;
  ctx.fillRect(mark.rect.x, mark.rect.y, mark.rect.width, mark.rect.height);
  ctx.restore();
}

// One even-odd path of the whole image and every spotlight: single cover is bright, double cover
// dimmed again, triple bright.
function drawSpotlightDim(
  ctx: Context2D,
  doc: AnnotationDoc,
  spotlights: readonly Extract<Mark, { kind: "spotlight" }>[],
): void {
  if (spotlights.length === 0) return;
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, doc.width, doc.height);
  for (const s of spotlights) ctx.roundRect(s.rect.x, s.rect.y, s.rect.width, s.rect.height, 4 * doc.scale);
  ctx.fillStyle = SPOTLIGHT_DIM;
  ctx.fill("evenodd");
  ctx.restore();
}

// Draws one mark of the top class (everything but concealment, highlighter and spotlight).
export function drawTopMark(ctx: Context2D, mark: Mark, doc: AnnotationDoc, textBounds: Map<string, Box>): void {
  const scale = doc.scale;
  switch (mark.kind) {
    case "arrow":
      drawArrow(ctx, mark, scale);
      return;
    case "line": {
      const w = mark.size * scale;
      withShadow(ctx, scale, () => {
        ctx.strokeStyle = mark.color;
        ctx.lineWidth = w;
        ctx.lineCap = "round";
        ctx.setLineDash(mark.dashed ? [2.5 * w, 2 * w] : []);
        ctx.beginPath();
        ctx.moveTo(mark.from.x, mark.from.y);
        ctx.lineTo(mark.to.x, mark.to.y);
        ctx.stroke();
      });
      return;
    }
    case "rect":
    case "oval": {
      const { x, y, width, height } = mark.rect;
      withShadow(ctx, scale, () => {
        ctx.beginPath();
        if (mark.kind === "oval") {
          ctx.ellipse(x + width / 2, y + height / 2, width / 2, height / 2, 0, 0, 2 * Math.PI);
        } else {
          ctx.roundRect(x, y, width, height, Math.min(3 * scale, width / 2, height / 2));
        }
        if (mark.fill === "filled") {
          ctx.fillStyle = mark.color;
          ctx.fill();
        } else {
          ctx.strokeStyle = mark.color;
          ctx.lineWidth = mark.size * scale;
          ctx.lineJoin = "round";
          ctx.stroke();
        }
      });
      return;
    }
    case "freehand":
      drawFreehand(ctx, mark, scale);
      return;
    case "counter":
      drawCounter(ctx, mark, scale);
      return;
    case "text":
      drawText(ctx, mark, scale, textBounds);
      return;
    case "highlight":
    case "conceal":
    case "spotlight":
      return;
    default:
      unreachable(mark);
  }
}

export function isTopClass(mark: Mark): boolean {
  return mark.kind !== "conceal" && mark.kind !== "highlight" && mark.kind !== "spotlight";
}

// The marks in their class layers, in image coordinates (the caller has translated by the crop).
// `skipId` is the text under the open text field.
export function drawMarks(
  ctx: Context2D,
  doc: AnnotationDoc,
  marks: readonly Mark[],
  image: CaptureImage,
  textBounds: Map<string, Box>,
  skipId: string | null,
): void {
  const spotlights: Extract<Mark, { kind: "spotlight" }>[] = [];
  for (const mark of marks) {
    if (mark.kind === "conceal") drawConceal(ctx, mark, image, doc.scale);
    else if (mark.kind === "spotlight") spotlights.push(mark);
  }
  for (const mark of marks) if (mark.kind === "highlight") drawHighlight(ctx, mark);
  drawSpotlightDim(ctx, doc, spotlights);
  for (const mark of marks) {
    if (mark.id !== skipId && isTopClass(mark)) drawTopMark(ctx, mark, doc, textBounds);
  }
}

export function drawSelectionLayer(
  ctx: Context2D,
  doc: AnnotationDoc,
  ui: RenderUi,
  viewScale: number,
  textBounds: TextBounds,
): void {
  const u = 1 / viewScale;
  ctx.save();
  ctx.lineWidth = u;
  const sel = ui.selection;
  if (sel !== null && sel.width > 0 && sel.height > 0) {
    const crop = doc.crop;
    ctx.beginPath();
    ctx.rect(crop.x, crop.y, crop.width, crop.height);
    ctx.rect(sel.x, sel.y, sel.width, sel.height);
    ctx.fillStyle = SELECTION_SHADE;
    ctx.fill("evenodd");
    ctx.strokeStyle = "#ffffff";
    ctx.setLineDash([5 * u, 4 * u]);
    ctx.strokeRect(sel.x, sel.y, sel.width, sel.height);
  }
  const mark = ui.selectedId === null ? undefined : doc.marks.find((m) => m.id === ui.selectedId);
  if (mark !== undefined) {
    const bounds = markBounds(mark, textBounds, doc.scale);
    const handles = markHandles(mark);
    ctx.strokeStyle = HANDLE_COLOR;
    if (handles.length === 0 || mark.kind === "highlight") {
      const g = 4 * u;
      ctx.setLineDash([4 * u, 3 * u]);
      ctx.strokeRect(bounds.x - g, bounds.y - g, bounds.width + 2 * g, bounds.height + 2 * g);
    }
    ctx.setLineDash([]);
    ctx.fillStyle = "#ffffff";
    const side = 8 * u;
    for (const { at } of handles) {
      ctx.fillRect(at.x - side / 2, at.y - side / 2, side, side);
      ctx.strokeRect(at.x - side / 2, at.y - side / 2, side, side);
    }
  }
  ctx.restore();
}

export function renderDoc(ctx: Context2D, input: RenderInput): void {
  const { doc, image, ui } = input;
  ctx.save();
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.translate(-doc.crop.x, -doc.crop.y);
  ctx.drawImage(image, 0, 0);
  drawMarks(ctx, doc, doc.marks, image, input.textBounds, ui?.editingId ?? null);
  if (ui !== null) drawSelectionLayer(ctx, doc, ui, input.viewScale, input.textBounds);
  ctx.restore();
}

// ---- Export

// What a document writes: its texts and its counters' numbers.
export function docTexts(doc: AnnotationDoc): string[] {
  return doc.marks.flatMap((m) => (m.kind === "text" ? [m.text] : m.kind === "counter" ? [String(m.value)] : []));
}

export async function renderPng(image: CaptureImage, doc: AnnotationDoc): Promise<Uint8Array> {
  await loadTextFaces(docTexts(doc));
  const { canvas, ctx } = newCanvas(doc.crop.width, doc.crop.height);
  renderDoc(ctx, { doc, image, textBounds: new Map(), ui: null, viewScale: 1 });
  return encodePng(canvas);
}

// The capture's own pixels inside the box, without marks.
export async function cropPng(image: CaptureImage, box: Box): Promise<Uint8Array> {
  const { canvas, ctx } = newCanvas(box.width, box.height);
  ctx.drawImage(image, -box.x, -box.y);
  return encodePng(canvas);
}

// ---- Colour under the pointer

// Reads the capture once and answers every pointer movement from memory. Samples the capture as
// captured: marks never change the colour.
export class PixelReader {
  private readonly data: Uint8ClampedArray | null = null;
  private readonly width: number;
  private readonly height: number;

  constructor(image: CaptureImage) {
    const size = imageSize(image);
    this.width = size.width;
    this.height = size.height;
    if (this.width < 1 || this.height < 1) return;
    const canvas = makeCanvas(this.width, this.height);
    const ctx = context2d(canvas, { willReadFrequently: true });
    if (ctx === null) return;
    ctx.drawImage(image, 0, 0);
    this.data = ctx.getImageData(0, 0, this.width, this.height).data;
  }

  colorAt(x: number, y: number): ColorSample | null {
    if (this.data === null) return null;
    const px = Math.floor(x);
    const py = Math.floor(y);
    if (!(px >= 0 && py >= 0 && px < this.width && py < this.height)) return null;
    const i = (py * this.width + px) * 4;
    return { r: this.data[i]!, g: this.data[i + 1]!, b: this.data[i + 2]! };
  }
}

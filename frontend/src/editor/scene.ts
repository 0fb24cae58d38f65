// The editor's on-screen drawing in stacked layers, so that a drag over a large capture repaints
// only the mark being dragged and the handles, not the capture and every other mark.
//
// Four canvases of the crop's pixel size lie on top of each other:
//   base  — the capture with the committed marks below the dragged one (cached);
//   live  — the mark the pointer gesture is changing, cleared and redrawn every frame;
//   above — the marks of the top class that lie above the dragged one in document order (cached);
//   ui    — the selection shade, the selected mark's outline and its handles.
// Before the first gesture everything is in base and above stays empty. The cached layers are
// repainted only when the marks they hold change (by identity; the reducer shares unchanged
// marks), and all repainting waits for the next animation frame, so a burst of pointer events
// paints once.
//
// Top-class marks (arrows, lines, boxes, strokes, counters, texts) are lifted onto the live
// layer. Concealment and highlighter are composited with the pixels under them (reading the
// capture, multiply), so while one of those is dragged base holds the capture with those two
// classes and is repainted per frame; the spotlight dimming and the top class wait in above.
// While a spotlight is dragged the dimming alone is redrawn, on the live layer.

import type { TextBounds } from "./geometry";
import { markBounds } from "./geometry";
import type { AnnotationDoc, Box, Mark } from "./model";
import {
  drawMarks,
  drawOverlay,
  drawTopMark,
  isTopClass,
  type AnyCanvas,
  type CaptureImage,
  type Context2D,
  type RenderUi,
} from "./render";

export interface SceneLayers {
  base: AnyCanvas;
  live: AnyCanvas;
  above: AnyCanvas;
  ui: AnyCanvas;
}

export interface SceneFrame {
  doc: AnnotationDoc;
  ui: RenderUi;
  viewScale: number;
  // The mark that the pointer gesture in progress is creating, moving or resizing.
  activeId: string | null;
}

export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const animationFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

const LAYER_NAMES = ["base", "live", "above", "ui"] as const;

// Creates the four layer canvases inside `host`, bottom to top. The host positions them; each
// fills it.
export function mountSceneLayers(host: HTMLElement): SceneLayers {
  const make = (name: string): HTMLCanvasElement => {
    const canvas = document.createElement("canvas");
    canvas.className = "canvas-layer canvas-layer-" + name;
    canvas.style.position = "absolute";
    canvas.style.inset = "0";
    canvas.style.width = "100%";
    canvas.style.height = "100%";
    canvas.style.pointerEvents = "none";
    host.appendChild(canvas);
    return canvas;
  };
  const [base, live, above, ui] = LAYER_NAMES.map(make) as [HTMLCanvasElement, HTMLCanvasElement, HTMLCanvasElement, HTMLCanvasElement];
  return { base, live, above, ui };
}

interface CacheKey {
  image: CaptureImage;
  cropX: number;
  cropY: number;
  scale: number;
  editingId: string | null;
  marks: readonly Mark[];
}

function sameKey(a: CacheKey | null, b: CacheKey): boolean {
  if (a === null) return false;
  if (a.image !== b.image || a.cropX !== b.cropX || a.cropY !== b.cropY) return false;
  if (a.scale !== b.scale || a.editingId !== b.editingId || a.marks.length !== b.marks.length) return false;
  for (let i = 0; i < a.marks.length; i++) if (a.marks[i] !== b.marks[i]) return false;
  return true;
}

// What a top-class mark may paint outside its bounds: the open arrow head reaches 2.5 stroke
// widths plus 4 × scale beside the shaft, the shadow another 5.5 × scale.
function paintMargin(mark: Mark, scale: number): number {
  const size = "size" in mark ? mark.size : 0;
  return 3 * size * scale + 10 * scale + 4;
}

// A canvas whose content is a few known boxes, so that the next frame clears only those.
class DirtyCanvas {
  private boxes: Box[] = [];
  private whole = false;
  constructor(readonly canvas: AnyCanvas, readonly ctx: Context2D) {}

  clear(): void {
    if (this.whole) this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    else for (const b of this.boxes) this.ctx.clearRect(b.x, b.y, b.width, b.height);
    this.boxes = [];
    this.whole = false;
  }

  forget(): void {
    this.boxes = [];
    this.whole = false;
  }

  // A box in image pixels, grown by `margin`, as canvas pixels of the crop.
  touched(box: Box, margin: number, crop: Box): void {
    const x0 = Math.floor(box.x - margin - crop.x);
    const y0 = Math.floor(box.y - margin - crop.y);
    const x1 = Math.ceil(box.x + box.width + margin - crop.x);
    const y1 = Math.ceil(box.y + box.height + margin - crop.y);
    this.boxes.push({ x: x0, y: y0, width: x1 - x0, height: y1 - y0 });
  }

  touchedAll(): void {
    this.whole = true;
  }
}

export class EditorScene {
  private readonly base: Context2D;
  private readonly above: Context2D;
  private readonly live: DirtyCanvas;
  private readonly ui: DirtyCanvas;
  private baseKey: CacheKey | null = null;
  private aboveKey: CacheKey | null = null;
  private pending: SceneFrame | null = null;
  private handle: number | null = null;
  // The mark last lifted onto the live layer. It stays there after its gesture ends, so that
  // releasing costs no repaint of the capture; the next gesture on it costs none either.
  private held: string | null = null;
  // How often each cached layer was repainted, for tests and the benchmark.
  readonly stats = { frames: 0, basePaints: 0, abovePaints: 0 };

  constructor(
    private readonly layers: SceneLayers,
    private readonly image: CaptureImage,
    private readonly textBounds: Map<string, Box>,
    private readonly scheduler: FrameScheduler = animationFrames,
  ) {
    const ctx = (canvas: AnyCanvas): Context2D => {
      const c = canvas.getContext("2d") as Context2D | null;
      if (c === null) throw new Error("Zeichenfläche nicht verfügbar");
      return c;
    };
    this.base = ctx(layers.base);
    this.above = ctx(layers.above);
    this.live = new DirtyCanvas(layers.live, ctx(layers.live));
    this.ui = new DirtyCanvas(layers.ui, ctx(layers.ui));
  }

  // Asks for the frame to be painted at the next animation frame; later calls before it replace it.
  show(frame: SceneFrame): void {
    this.pending = frame;
    if (this.handle === null) {
      this.handle = this.scheduler.request(() => {
        this.handle = null;
        this.flush();
      });
    }
  }

  // Paints the pending frame now, if any.
  flush(): void {
    const frame = this.pending;
    if (frame === null) return;
    this.pending = null;
    this.paint(frame);
  }

  dispose(): void {
    if (this.handle !== null) this.scheduler.cancel(this.handle);
    this.handle = null;
    this.pending = null;
  }

  private fitLayers(crop: Box): void {
    const width = Math.max(1, Math.round(crop.width));
    const height = Math.max(1, Math.round(crop.height));
    const { base } = this.layers;
    if (base.width === width && base.height === height) return;
    for (const name of LAYER_NAMES) {
      this.layers[name].width = width;
      this.layers[name].height = height;
    }
    // Resizing cleared every layer.
    this.baseKey = null;
    this.aboveKey = null;
    this.live.forget();
    this.ui.forget();
  }

  private paint(frame: SceneFrame): void {
    const { doc, ui } = frame;
    const crop = doc.crop;
    this.fitLayers(crop);
    this.stats.frames += 1;

    const marks = doc.marks;
    const wanted = frame.activeId ?? this.held;
    const found = wanted === null ? undefined : marks.find((m) => m.id === wanted);
    const split = found !== undefined && found.id !== ui.editingId ? found : null;
    this.held = split === null ? null : split.id;
    // The mark drawn on the live layer, if the dragged one can be lifted there.
    const active = split !== null && isTopClass(split) ? split : null;
    let baseMarks: readonly Mark[] = marks;
    let aboveMarks: readonly Mark[] = [];
    // The spotlight dimming, drawn on the live layer while a spotlight is dragged.
    let liveDim: readonly Mark[] = [];
    const boxClass = (m: Mark): boolean => m.kind === "conceal" || m.kind === "highlight";
    if (active !== null) {
      const at = marks.indexOf(active);
      baseMarks = marks.filter((m, i) => i < at || (i > at && !isTopClass(m)));
      aboveMarks = marks.filter((m, i) => i > at && isTopClass(m));
    } else if (split !== null) {
      // The dimming is plain source-over, so it may lie on any layer between the highlighter
      // and the top class: the capture layer keeps only what the dragged mark changes.
      baseMarks = marks.filter(boxClass);
      if (split.kind === "spotlight") {
        liveDim = marks.filter((m) => m.kind === "spotlight");
        aboveMarks = marks.filter(isTopClass);
      } else {
        aboveMarks = marks.filter((m) => !boxClass(m));
      }
    }

    const key = (list: readonly Mark[]): CacheKey => ({
      image: this.image,
      cropX: crop.x,
      cropY: crop.y,
      scale: doc.scale,
      editingId: ui.editingId,
      marks: list,
    });

    const baseKey = key(baseMarks);
    if (!sameKey(this.baseKey, baseKey)) {
      const ctx = this.base;
      ctx.save();
      ctx.clearRect(0, 0, this.layers.base.width, this.layers.base.height);
      ctx.translate(-crop.x, -crop.y);
      ctx.drawImage(this.image, 0, 0);
      drawMarks(ctx, doc, baseMarks, this.image, this.textBounds, ui.editingId);
      ctx.restore();
      this.baseKey = baseKey;
      this.stats.basePaints += 1;
    }

    const aboveKey = key(aboveMarks);
    if (!sameKey(this.aboveKey, aboveKey)) {
      // A fresh or resized canvas is empty too.
      const wasEmpty = this.aboveKey === null || this.aboveKey.marks.length === 0;
      const ctx = this.above;
      // An empty layer stays untouched, so it needs no pixel memory.
      if (!(wasEmpty && aboveMarks.length === 0)) {
        ctx.save();
        ctx.clearRect(0, 0, this.layers.above.width, this.layers.above.height);
        ctx.translate(-crop.x, -crop.y);
        drawMarks(ctx, doc, aboveMarks, this.image, this.textBounds, ui.editingId);
        ctx.restore();
        this.stats.abovePaints += 1;
      }
      this.aboveKey = aboveKey;
    }

    this.live.clear();
    if (active !== null) {
      const ctx = this.live.ctx;
      ctx.save();
      ctx.translate(-crop.x, -crop.y);
      drawTopMark(ctx, active, doc, this.textBounds);
      ctx.restore();
      // Measured after drawing: a text records its box while it is drawn.
      this.live.touched(markBounds(active, this.textBounds, doc.scale), paintMargin(active, doc.scale), crop);
    } else if (liveDim.length > 0) {
      const ctx = this.live.ctx;
      ctx.save();
      ctx.translate(-crop.x, -crop.y);
      drawMarks(ctx, doc, liveDim, this.image, this.textBounds, null);
      ctx.restore();
      this.live.touchedAll();
    }

    this.ui.clear();
    this.paintUi(frame);
  }

  private paintUi(frame: SceneFrame): void {
    const { doc, ui, viewScale } = frame;
    const crop = doc.crop;
    const selection = ui.selection;
    const hasSelection = selection !== null && selection.width > 0 && selection.height > 0;
    const selected = ui.selectedId === null ? undefined : doc.marks.find((m) => m.id === ui.selectedId);
    if (!hasSelection && selected === undefined) return;
    const ctx = this.ui.ctx;
    ctx.save();
    ctx.translate(-crop.x, -crop.y);
    drawOverlay(ctx, doc, ui, viewScale, this.textBounds as TextBounds);
    ctx.restore();
    if (hasSelection) this.ui.touchedAll();
    if (selected !== undefined) {
      // Outline grown by 4 screen pixels, handles of 8, a line of 1, and a pixel for smoothing.
      const u = 1 / viewScale;
      this.ui.touched(markBounds(selected, this.textBounds, doc.scale), 10 * u + 2, crop);
    }
  }
}

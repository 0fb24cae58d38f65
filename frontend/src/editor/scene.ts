// The editor's on-screen drawing, so that a drag over a large capture repaints only the mark being
// dragged and the handles, not the capture and every other mark.
//
// The page shows one canvas of the crop's pixel size. Behind it the scene keeps two cached
// layers that are never shown themselves:
//   base  — the capture with the committed marks below the dragged one;
//   above — the marks that lie above the dragged one (transparent elsewhere).
// A frame copies base into the few regions that change (where the dragged mark and the handles
// were and are now), draws the dragged mark there, copies above over it and draws the selection
// overlay. Before the first gesture everything is in base. The cached layers are repainted only
// when the marks they hold change (by identity; the reducer shares unchanged marks), and all
// painting waits for the next animation frame, so a burst of pointer events paints once.
//
// One shown canvas rather than a stack of them: the layers are at full image resolution and
// scaled down on screen, and a browser compositing several such canvases at every frame costs
// far more than copying a few small regions.
//
// Which layer a mark goes to follows the drawing classes (concealment, highlighter, spotlight
// dimming, then the top class). A dragged top-class mark is drawn live between base and above.
// A dragged concealment or highlighter changes base itself, which is then repainted only inside
// the mark's old and new boxes; the dimming and the top class wait in above. While a spotlight
// is dragged, the dimming alone is drawn live.

import { markBounds, type TextBounds } from "./geometry";
import type { AnnotationDoc, Box, Mark } from "./model";
import {
  drawMarks,
  drawOverlay,
  drawTopMark,
  isTopClass,
  makeCanvas,
  measureTextBox,
  type AnyCanvas,
  type CaptureImage,
  type Context2D,
  type RenderUi,
} from "./render";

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

interface CacheKey {
  image: CaptureImage;
  cropX: number;
  cropY: number;
  scale: number;
  editingId: string | null;
  marks: readonly Mark[];
}

function sameFrame(a: CacheKey, b: CacheKey): boolean {
  return (
    a.image === b.image &&
    a.cropX === b.cropX &&
    a.cropY === b.cropY &&
    a.scale === b.scale &&
    a.editingId === b.editingId &&
    a.marks.length === b.marks.length
  );
}

function sameKey(a: CacheKey | null, b: CacheKey): boolean {
  if (a === null || !sameFrame(a, b)) return false;
  for (let i = 0; i < a.marks.length; i++) if (a.marks[i] !== b.marks[i]) return false;
  return true;
}

// The one mark whose version differs between two keys, when only the mark `id` changed.
function onlyChanged(a: CacheKey | null, b: CacheKey, id: string): [Mark, Mark] | null {
  if (a === null || !sameFrame(a, b)) return null;
  let change: [Mark, Mark] | null = null;
  for (let i = 0; i < a.marks.length; i++) {
    const before = a.marks[i]!;
    const after = b.marks[i]!;
    if (before === after) continue;
    if (change !== null || before.id !== id || after.id !== id) return null;
    change = [before, after];
  }
  return change;
}

function sameBox(a: Box, b: Box): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function grow(box: Box, d: number): Box {
  return { x: box.x - d, y: box.y - d, width: box.width + 2 * d, height: box.height + 2 * d };
}

// Where a mark may paint, in image pixels. For the top class: the open arrow head reaches 2.5
// stroke widths plus 4 × scale beside the shaft, the shadow another 5.5 × scale.
function paintBox(mark: Mark, textBounds: TextBounds, scale: number): Box {
  if (!isTopClass(mark)) return grow(markBounds(mark, textBounds, scale), 2);
  const size = "size" in mark ? mark.size : 0;
  return grow(markBounds(mark, textBounds, scale), 3 * size * scale + 10 * scale + 4);
}

// Clears the canvas, or only the boxes, and clips further drawing to them.
function clearInside(ctx: Context2D, canvas: AnyCanvas, boxes: Box[] | null): void {
  if (boxes === null) {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    return;
  }
  ctx.beginPath();
  for (const r of boxes) {
    ctx.rect(r.x, r.y, r.width, r.height);
    ctx.clearRect(r.x, r.y, r.width, r.height);
  }
  ctx.clip();
}

function cachedLayer(): { canvas: AnyCanvas; ctx: Context2D } {
  const canvas = makeCanvas(1, 1);
  const ctx = canvas.getContext("2d") as Context2D | null;
  if (ctx === null) throw new Error("Zeichenfläche nicht verfügbar");
  return { canvas, ctx };
}

export class EditorScene {
  private readonly view: Context2D;
  private readonly base = cachedLayer();
  private readonly above = cachedLayer();
  private baseKey: CacheKey | null = null;
  private aboveKey: CacheKey | null = null;
  // Canvas-pixel boxes that show live content (dragged mark, overlay) of the last frame.
  private liveBoxes: Box[] = [];
  private shownSelection: Box | null = null;
  private pending: SceneFrame | null = null;
  private handle: number | null = null;
  // The mark last lifted out of the cached layers. It stays out after its gesture ends, so that
  // releasing costs no repaint of the capture; the next gesture on it costs none either.
  private held: string | null = null;
  // What the frames repainted, for tests and the benchmark.
  readonly stats = { frames: 0, wholeFrames: 0, basePaints: 0, basePartialPaints: 0, abovePaints: 0 };

  constructor(
    private readonly canvas: AnyCanvas,
    private readonly image: CaptureImage,
    private readonly textBounds: Map<string, Box>,
    private readonly scheduler: FrameScheduler = animationFrames,
  ) {
    const ctx = canvas.getContext("2d") as Context2D | null;
    if (ctx === null) throw new Error("Zeichenfläche nicht verfügbar");
    this.view = ctx;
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

  // Sizes every canvas to the crop; true when that cleared them.
  private fit(crop: Box): boolean {
    const width = Math.max(1, Math.round(crop.width));
    const height = Math.max(1, Math.round(crop.height));
    if (this.canvas.width === width && this.canvas.height === height && this.baseKey !== null) return false;
    for (const canvas of [this.canvas, this.base.canvas, this.above.canvas]) {
      canvas.width = width;
      canvas.height = height;
    }
    this.baseKey = null;
    this.aboveKey = null;
    this.liveBoxes = [];
    this.shownSelection = null;
    return true;
  }

  private paint(frame: SceneFrame): void {
    const { doc, ui } = frame;
    const crop = doc.crop;
    let whole = this.fit(crop);
    this.stats.frames += 1;

    const marks = doc.marks;
    const wanted = frame.activeId ?? this.held;
    const found = wanted === null ? undefined : marks.find((m) => m.id === wanted);
    const split = found !== undefined && found.id !== ui.editingId ? found : null;
    this.held = split === null ? null : split.id;
    // The dragged mark when it is drawn live, and the spotlights whose dimming is drawn live.
    const active = split !== null && isTopClass(split) ? split : null;
    let liveDim: readonly Mark[] = [];
    let baseMarks: readonly Mark[] = marks;
    let aboveMarks: readonly Mark[] = [];
    const boxClass = (m: Mark): boolean => m.kind === "conceal" || m.kind === "highlight";
    if (active !== null) {
      const at = marks.indexOf(active);
      baseMarks = marks.filter((m, i) => i < at || (i > at && !isTopClass(m)));
      aboveMarks = marks.filter((m, i) => i > at && isTopClass(m));
    } else if (split !== null) {
      // The dimming is plain source-over, so it may lie on any layer between the highlighter
      // and the top class.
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
    const regions: Box[] = [...this.liveBoxes];
    const toCanvas = (box: Box): Box => {
      const x0 = Math.floor(box.x - crop.x);
      const y0 = Math.floor(box.y - crop.y);
      return { x: x0, y: y0, width: Math.ceil(box.x + box.width - crop.x) - x0, height: Math.ceil(box.y + box.height - crop.y) - y0 };
    };

    const baseKey = key(baseMarks);
    if (!sameKey(this.baseKey, baseKey)) {
      const change = split !== null && boxClass(split) ? onlyChanged(this.baseKey, baseKey, split.id) : null;
      if (change !== null) {
        const inside = [change[0], change[1]].map((m) => toCanvas(paintBox(m, this.textBounds, doc.scale)));
        this.paintBase(doc, baseMarks, ui.editingId, inside);
        regions.push(...inside);
        this.stats.basePartialPaints += 1;
      } else {
        this.paintBase(doc, baseMarks, ui.editingId, null);
        whole = true;
        this.stats.basePaints += 1;
      }
      this.baseKey = baseKey;
    }

    const aboveKey = key(aboveMarks);
    if (!sameKey(this.aboveKey, aboveKey)) {
      // A fresh or resized canvas is empty too; an empty layer stays untouched.
      const wasEmpty = this.aboveKey === null || this.aboveKey.marks.length === 0;
      if (!(wasEmpty && aboveMarks.length === 0)) {
        const ctx = this.above.ctx;
        ctx.save();
        ctx.clearRect(0, 0, this.above.canvas.width, this.above.canvas.height);
        ctx.translate(-crop.x, -crop.y);
        drawMarks(ctx, doc, aboveMarks, this.image, this.textBounds, ui.editingId);
        ctx.restore();
        whole = true;
        this.stats.abovePaints += 1;
      }
      this.aboveKey = aboveKey;
    }

    // What this frame draws live, so that the next frame can take it away again.
    const live: Box[] = [];
    if (active !== null) {
      if (active.kind === "text") this.textBounds.set(active.id, measureTextBox(this.view, active, doc.scale));
      live.push(toCanvas(paintBox(active, this.textBounds, doc.scale)));
    }
    for (const spot of liveDim) if (spot === split) live.push(toCanvas(paintBox(spot, this.textBounds, doc.scale)));
    // The shade covers the crop outside the selection: it changes only where the selection was
    // and is, unless it appears or goes.
    const selection = ui.selection !== null && ui.selection.width > 0 && ui.selection.height > 0 ? ui.selection : null;
    const shown = this.shownSelection;
    if ((selection === null) !== (shown === null)) whole = true;
    else if (selection !== null && shown !== null && !sameBox(selection, shown)) {
      const d = 2 / frame.viewScale + 2;
      regions.push(toCanvas(grow(shown, d)), toCanvas(grow(selection, d)));
    }
    this.shownSelection = selection;
    const selected = ui.selectedId === null ? undefined : marks.find((m) => m.id === ui.selectedId);
    if (selected !== undefined) {
      // Outline grown by 4 screen pixels, handles of 8, a line of 1, and a pixel for smoothing.
      live.push(toCanvas(grow(markBounds(selected, this.textBounds, doc.scale), 10 / frame.viewScale + 2)));
    }
    regions.push(...live);
    this.liveBoxes = live;
    if (whole) this.stats.wholeFrames += 1;
    if (!whole && regions.length === 0) return;

    const ctx = this.view;
    ctx.save();
    clearInside(ctx, this.canvas, whole ? null : regions);
    ctx.drawImage(this.base.canvas, 0, 0);
    ctx.save();
    ctx.translate(-crop.x, -crop.y);
    if (active !== null) drawTopMark(ctx, active, doc, this.textBounds);
    if (liveDim.length > 0) drawMarks(ctx, doc, liveDim, this.image, this.textBounds, null);
    ctx.restore();
    if (this.aboveKey !== null && this.aboveKey.marks.length > 0) ctx.drawImage(this.above.canvas, 0, 0);
    ctx.translate(-crop.x, -crop.y);
    drawOverlay(ctx, doc, ui, frame.viewScale, this.textBounds);
    ctx.restore();
  }

  // Repaints base, wholly or only inside the given canvas-pixel boxes.
  private paintBase(doc: AnnotationDoc, marks: readonly Mark[], editingId: string | null, inside: Box[] | null): void {
    const { canvas, ctx } = this.base;
    ctx.save();
    clearInside(ctx, canvas, inside);
    ctx.translate(-doc.crop.x, -doc.crop.y);
    ctx.drawImage(this.image, 0, 0);
    drawMarks(ctx, doc, marks, this.image, this.textBounds, editingId);
    ctx.restore();
  }
}

// The editor's on-screen drawing, so that a gesture over a large capture repaints only where
// something changed, never the capture and every mark as a whole.
//
// The page shows one canvas of the crop's pixel size. Behind it the scene keeps one cached layer
// that is never shown itself: base, the capture with every committed mark. A frame finds the
// marks that changed since base was painted (by identity; the reducer shares unchanged marks), and
// when they are few — the mark being dragged, drawn or restyled, one added or removed, a text
// opened or closed — repaints base only inside the boxes where those marks were and are now,
// drawing there the capture and just the marks that reach into those boxes. The shown canvas then
// copies base into those boxes and into the boxes of the last frame's selection layer, and draws
// the selection layer (the selection shade and the selected mark's outline and handles) over it.
// Anything else (undo, a new crop, many marks at once) repaints base whole. All painting waits
// for the next animation frame, so a burst of pointer events paints once.
//
// While there is no mark (a capture as it opens) base would only repeat the capture: it is left
// unpainted and the shown canvas copies from the capture itself. On a 5K capture that is one
// full-size copy less before the editor shows it, and 56 MB less until the first mark, whose
// frame paints base whole (and the shown canvas still only where the mark is).
//
// One shown canvas rather than a stack of them: the layers are at full image resolution and
// scaled down on screen, and a browser compositing several such canvases at every frame costs
// far more than copying a few small regions.
//
// A press on a mark changes no mark, so it costs only the selection layer's boxes; in particular
// the marks are never sorted into layers below and above the pressed one, which at 5K with a few
// hundred marks would mean painting the whole capture again before the mark could move.

import { loadTextFaces, textFacesReady } from "./fonts";
import { markBounds, type TextBounds } from "./geometry";
import type { AnnotationDoc, Box, Mark } from "./model";
import {
  docTexts,
  drawMarks,
  drawSelectionLayer,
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
  return a.image === b.image && a.cropX === b.cropX && a.cropY === b.cropY && a.scale === b.scale;
}

function sameKey(a: CacheKey | null, b: CacheKey): boolean {
  if (a === null || !sameFrame(a, b) || a.editingId !== b.editingId || a.marks.length !== b.marks.length) return false;
  for (let i = 0; i < a.marks.length; i++) if (a.marks[i] !== b.marks[i]) return false;
  return true;
}

// Beyond this many changed marks a whole repaint is as cheap as the boxes.
const MAX_CHANGES = 8;

interface Changes {
  // The changed marks as base shows them, and as the frame wants them.
  before: Mark[];
  after: Mark[];
}

const hasSpotlight = (marks: readonly Mark[]) => marks.some((m) => m.kind === "spotlight");

// Whether base would show the capture alone, pixel for pixel (a crop at whole pixels).
const isBare = (key: CacheKey) =>
  key.marks.length === 0 && key.editingId === null && Number.isInteger(key.cropX) && Number.isInteger(key.cropY);

// The marks that differ between two keys: versions of the same marks in the same order, one mark
// added or removed, and the texts whose editing began or ended. Null when the change is larger,
// or when the first spotlight comes or the last one goes: the dimming then changes everywhere
// outside them, not only in their boxes.
function changesBetween(a: CacheKey | null, b: CacheKey): Changes | null {
  if (a === null || !sameFrame(a, b) || hasSpotlight(a.marks) !== hasSpotlight(b.marks)) return null;
  const before: Mark[] = [];
  const after: Mark[] = [];
  const x = a.marks;
  const y = b.marks;
  if (x.length === y.length) {
    for (let i = 0; i < x.length; i++) {
      if (x[i] === y[i]) continue;
      if (x[i]!.id !== y[i]!.id) return null;
      before.push(x[i]!);
      after.push(y[i]!);
      if (after.length > MAX_CHANGES) return null;
    }
  } else if (Math.abs(x.length - y.length) === 1) {
    const longer = x.length > y.length ? x : y;
    const shorter = longer === x ? y : x;
    let i = 0;
    while (i < shorter.length && shorter[i] === longer[i]) i++;
    for (let j = i; j < shorter.length; j++) if (shorter[j] !== longer[j + 1]) return null;
    (longer === x ? before : after).push(longer[i]!);
  } else {
    return null;
  }
  if (a.editingId !== b.editingId) {
    for (const id of [a.editingId, b.editingId]) {
      if (id === null) continue;
      const old = x.find((m) => m.id === id);
      const now = y.find((m) => m.id === id);
      if (old !== undefined) before.push(old);
      if (now !== undefined) after.push(now);
    }
  }
  return { before, after };
}

// The smallest whole-pixel box around the boxes.
function boundingBox(boxes: readonly Box[]): Box {
  const x = Math.floor(Math.min(...boxes.map((b) => b.x)));
  const y = Math.floor(Math.min(...boxes.map((b) => b.y)));
  const right = Math.ceil(Math.max(...boxes.map((b) => b.x + b.width)));
  const bottom = Math.ceil(Math.max(...boxes.map((b) => b.y + b.height)));
  return { x, y, width: right - x, height: bottom - y };
}

function intersects(a: Box, b: Box): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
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

function cachedLayer(): { canvas: AnyCanvas; ctx: Context2D } {
  const canvas = makeCanvas(1, 1);
  const ctx = canvas.getContext("2d") as Context2D | null;
  if (ctx === null) throw new Error("Zeichenfläche nicht verfügbar");
  return { canvas, ctx };
}

export class EditorScene {
  private readonly view: Context2D;
  private readonly base = cachedLayer();
  // Where a part of base is drawn before it is copied in.
  private readonly part = cachedLayer();
  private baseKey: CacheKey | null = null;
  // Canvas-pixel boxes that show the selection layer of the last frame.
  private liveBoxes: Box[] = [];
  private shownSelection: Box | null = null;
  private pending: SceneFrame | null = null;
  private shown: SceneFrame | null = null;
  private handle: number | null = null;
  // A load of the faces that the shown texts lack, under way, and the characters loads were run
  // for: a face that cannot load is not asked for again at every frame.
  private faces: Promise<void> | null = null;
  private readonly facesTried = new Set<string>();
  private disposed = false;
  // What the frames repainted, for tests and the benchmark.
  readonly stats = { frames: 0, wholeFrames: 0, basePaints: 0, basePartialPaints: 0 };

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
    this.shown = frame;
    this.awaitFaces(frame.doc);
  }

  // A text drawn before its face had loaded came out in a stand-in font: once the face is there,
  // the whole canvas is drawn again.
  private awaitFaces(doc: AnnotationDoc): void {
    if (this.faces !== null) return;
    const texts = docTexts(doc);
    if (texts.length === 0 || textFacesReady(texts)) return;
    const fresh = [...texts.join("")].filter((c) => !this.facesTried.has(c));
    if (fresh.length === 0) return;
    for (const c of fresh) this.facesTried.add(c);
    this.faces = loadTextFaces(texts).then(() => {
      this.faces = null;
      if (this.disposed) return;
      this.baseKey = null;
      const frame = this.pending ?? this.shown;
      if (frame !== null) this.show(frame);
    });
  }

  // Stops painting and lets go of the cached layers' pixels.
  dispose(): void {
    this.disposed = true;
    if (this.handle !== null) this.scheduler.cancel(this.handle);
    this.handle = null;
    this.pending = null;
    for (const layer of [this.base, this.part]) {
      layer.canvas.width = 0;
      layer.canvas.height = 0;
    }
    this.baseKey = null;
  }

  // Sizes the shown canvas to the crop; true when that cleared it. Base is sized when painted.
  private fit(crop: Box): boolean {
    const width = Math.max(1, Math.round(crop.width));
    const height = Math.max(1, Math.round(crop.height));
    if (this.canvas.width === width && this.canvas.height === height && this.baseKey !== null) return false;
    this.canvas.width = width;
    this.canvas.height = height;
    this.baseKey = null;
    this.liveBoxes = [];
    this.shownSelection = null;
    return true;
  }

  private paint(frame: SceneFrame): void {
    const { doc, ui } = frame;
    const crop = doc.crop;
    let whole = this.fit(crop);
    this.stats.frames += 1;

    const toCanvas = (box: Box): Box => {
      const x0 = Math.floor(box.x - crop.x);
      const y0 = Math.floor(box.y - crop.y);
      return {
        x: x0,
        y: y0,
        width: Math.ceil(box.x + box.width - crop.x) - x0,
        height: Math.ceil(box.y + box.height - crop.y) - y0,
      };
    };
    const regions: Box[] = [...this.liveBoxes];

    const key: CacheKey = {
      image: this.image,
      cropX: crop.x,
      cropY: crop.y,
      scale: doc.scale,
      editingId: ui.editingId,
      marks: doc.marks,
    };
    if (!sameKey(this.baseKey, key)) {
      const changed = this.updateBase(key, doc, ui.editingId);
      if (changed === null) whole = true;
      else regions.push(...changed.map(toCanvas));
      this.baseKey = key;
    }

    // The shade covers the crop outside the selection: it changes only where the selection was
    // and is, unless it appears or goes.
    const live: Box[] = [];
    const selection = ui.selection !== null && ui.selection.width > 0 && ui.selection.height > 0 ? ui.selection : null;
    const shown = this.shownSelection;
    if ((selection === null) !== (shown === null)) whole = true;
    else if (selection !== null && shown !== null && !sameBox(selection, shown)) {
      const d = 2 / frame.viewScale + 2;
      regions.push(toCanvas(grow(shown, d)), toCanvas(grow(selection, d)));
    }
    this.shownSelection = selection;
    const selected = ui.selectedId === null ? undefined : doc.marks.find((m) => m.id === ui.selectedId);
    if (selected !== undefined) {
      if (selected.kind === "text" && !this.textBounds.has(selected.id)) {
        this.textBounds.set(selected.id, measureTextBox(this.view, selected, doc.scale));
      }
      // Outline grown by 4 screen pixels, handles of 8, a line of 1, and a pixel for smoothing.
      live.push(toCanvas(grow(markBounds(selected, this.textBounds, doc.scale), 10 / frame.viewScale + 2)));
    }
    regions.push(...live);
    this.liveBoxes = live;
    if (whole) this.stats.wholeFrames += 1;
    if (!whole && regions.length === 0) return;

    const ctx = this.view;
    ctx.save();
    if (whole) {
      ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
      this.copyBase({ x: 0, y: 0, width: this.canvas.width, height: this.canvas.height }, crop);
    } else {
      // Each box copied on its own: a browser may count one draw of the whole layer, clipped
      // or not, as a change of the whole canvas and show all of it again (WebKit does).
      const inCanvas: Box[] = [];
      for (const r of regions) {
        const x0 = Math.max(0, r.x);
        const y0 = Math.max(0, r.y);
        const x1 = Math.min(this.canvas.width, r.x + r.width);
        const y1 = Math.min(this.canvas.height, r.y + r.height);
        if (x1 <= x0 || y1 <= y0) continue;
        const box = { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
        // A later box that overlaps an earlier one clears and copies the same pixels again.
        ctx.clearRect(box.x, box.y, box.width, box.height);
        this.copyBase(box, crop);
        inCanvas.push(box);
      }
      ctx.beginPath();
      for (const r of inCanvas) ctx.rect(r.x, r.y, r.width, r.height);
      ctx.clip();
    }
    ctx.translate(-crop.x, -crop.y);
    drawSelectionLayer(ctx, doc, ui, frame.viewScale, this.textBounds);
    ctx.restore();
  }

  // Base is left unpainted: its key has no mark, and the capture stands in for it.
  private get bare(): boolean {
    return this.baseKey !== null && isBare(this.baseKey);
  }

  // Brings base to `key`: the boxes (image pixels) outside which the shown canvas stays as it is,
  // or null when all of it changes.
  private updateBase(key: CacheKey, doc: AnnotationDoc, editingId: string | null): Box[] | null {
    if (isBare(key)) {
      if (!this.bare) {
        this.base.canvas.width = 0;
        this.base.canvas.height = 0;
      }
      return null;
    }
    const changes = changesBetween(this.baseKey, key);
    const wasBare = this.bare;
    if (changes === null) {
      this.paintBase(doc, editingId, null);
      this.stats.basePaints += 1;
      return null;
    }
    // Where the marks were (the boxes of their last drawing), then where they will be.
    const inside = changes.before.map((m) => paintBox(m, this.textBounds, doc.scale));
    for (const m of changes.after) {
      if (m.kind === "text") this.textBounds.set(m.id, measureTextBox(this.view, m, doc.scale));
      inside.push(paintBox(m, this.textBounds, doc.scale));
    }
    // Base left unpainted is painted whole; the shown canvas, which showed the capture, changes
    // only inside the boxes all the same.
    this.paintBase(doc, editingId, wasBare ? null : inside);
    if (wasBare) this.stats.basePaints += 1;
    else this.stats.basePartialPaints += 1;
    return inside;
  }

  // Copies base inside `box` (canvas pixels) into the shown canvas; left unpainted, the capture
  // in its place.
  private copyBase(box: Box, crop: Box): void {
    const { x, y, width, height } = box;
    if (this.bare) this.view.drawImage(this.image, x + crop.x, y + crop.y, width, height, x, y, width, height);
    else this.view.drawImage(this.base.canvas, x, y, width, height, x, y, width, height);
  }

  // Repaints base, wholly or only inside the given boxes (image pixels). Inside boxes only the
  // marks that can paint there are drawn; the spotlights always are, since their dimming covers
  // everything outside them. The part is drawn on a canvas of its own and copied: drawn under a
  // clip, antialiased edges come out a little different from a whole repaint.
  private paintBase(doc: AnnotationDoc, editingId: string | null, inside: Box[] | null): void {
    const { canvas, ctx } = this.base;
    const crop = doc.crop;
    if (inside === null) {
      if (canvas.width !== this.canvas.width || canvas.height !== this.canvas.height) {
        canvas.width = this.canvas.width;
        canvas.height = this.canvas.height;
      }
      ctx.save();
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.translate(-crop.x, -crop.y);
      ctx.drawImage(this.image, 0, 0);
      drawMarks(ctx, doc, doc.marks, this.image, this.textBounds, editingId);
      ctx.restore();
      return;
    }
    // In canvas pixels, within the canvas.
    const all = boundingBox(inside);
    const x0 = Math.max(0, all.x - crop.x);
    const y0 = Math.max(0, all.y - crop.y);
    const x1 = Math.min(canvas.width, all.x + all.width - crop.x);
    const y1 = Math.min(canvas.height, all.y + all.height - crop.y);
    if (x1 <= x0 || y1 <= y0) return;
    const box = { x: x0 + crop.x, y: y0 + crop.y, width: x1 - x0, height: y1 - y0 };
    const part = this.part;
    if (part.canvas.width < box.width || part.canvas.height < box.height) {
      part.canvas.width = Math.max(part.canvas.width, box.width);
      part.canvas.height = Math.max(part.canvas.height, box.height);
    }
    const marks = doc.marks.filter(
      (m) => m.kind === "spotlight" || intersects(paintBox(m, this.textBounds, doc.scale), box),
    );
    const p = part.ctx;
    p.save();
    p.clearRect(0, 0, box.width, box.height);
    p.translate(-box.x, -box.y);
    p.drawImage(this.image, box.x, box.y, box.width, box.height, box.x, box.y, box.width, box.height);
    drawMarks(p, doc, marks, this.image, this.textBounds, editingId);
    p.restore();
    ctx.clearRect(x0, y0, box.width, box.height);
    ctx.drawImage(part.canvas, 0, 0, box.width, box.height, x0, y0, box.width, box.height);
  }
}

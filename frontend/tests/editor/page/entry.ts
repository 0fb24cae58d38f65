// Test page for the editor's drawing in a real browser: the Node side (render.test.mjs,
// bench.mjs) calls these functions through the page and checks the pixels it gets back.

import {
  createDoc,
  editorReducer,
  initialEditorState,
  moveMark,
  type AnnotationDoc,
  type Box,
  type EditorState,
  type Mark,
} from "../../../src/editor/model";
import { PixelReader, cropPng, renderDoc, renderPng, type RenderUi } from "../../../src/editor/render";
import { TEXT_FAMILY } from "../../../src/editor/fonts";
import { EditorScene } from "../../../src/editor/scene";

// A capture made of a few deterministic patterns, so the Node side can compute what each pixel was.
export type Pattern = "coords" | "flat" | "noise";

function noise(x: number, y: number, channel: number): number {
  let h = (x * 374761393 + y * 668265263 + channel * 2246822519) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177) >>> 0;
  return (h ^ (h >>> 16)) & 0xff;
}

function makeCapture(width: number, height: number, pattern: Pattern): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d")!;
  const data = ctx.createImageData(width, height);
  const px = data.data;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      if (pattern === "coords") {
        px[i] = x & 0xff;
        px[i + 1] = y & 0xff;
        px[i + 2] = 128;
      } else if (pattern === "flat") {
        px[i] = px[i + 1] = px[i + 2] = 200;
      } else {
        px[i] = noise(x, y, 0);
        px[i + 1] = noise(x, y, 1);
        px[i + 2] = noise(x, y, 2);
      }
      px[i + 3] = 255;
    }
  }
  ctx.putImageData(data, 0, 0);
  return canvas;
}

// A richer capture for the benchmark: gradients and shapes, drawn rather than filled per pixel.
function makeScreenshot(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d")!;
  const g = ctx.createLinearGradient(0, 0, width, height);
  g.addColorStop(0, "#1d3557");
  g.addColorStop(0.5, "#a8dadc");
  g.addColorStop(1, "#e63946");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, width, height);
  for (let i = 0; i < 400; i++) {
    ctx.fillStyle = `hsl(${(i * 37) % 360} 60% ${30 + (i % 5) * 10}%)`;
    ctx.fillRect(
      noise(i, 1, 0) * (width / 256),
      noise(i, 2, 0) * (height / 256),
      40 + noise(i, 3, 0),
      20 + noise(i, 4, 0),
    );
  }
  ctx.fillStyle = "#111";
  ctx.font = "28px sans-serif";
  for (let y = 40; y < height; y += 48) ctx.fillText("Dornak Testbild Zeile " + y, 30 + (y % 300), y);
  return canvas;
}

function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function canvasOf(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function pixels(canvas: HTMLCanvasElement): number[] {
  return Array.from(canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data);
}

const manualFrames = { request: () => 0, cancel: () => undefined };

// A document and the selection over it, shown as one frame.
type Frame = [AnnotationDoc, Box | null];

// Shows the frames through the scene (documents of one crop), comparing each with a full repaint:
// the largest difference, and how often base and the whole screen were painted by each frame.
function selectionFrames(width: number, height: number, frames: Frame[]) {
  const image = makeCapture(width, height, "noise");
  const screen = canvasOf(1, 1);
  const scene = new EditorScene(screen, image, new Map(), manualFrames);
  const reference = canvasOf(frames[0]![0].crop.width, frames[0]![0].crop.height);
  let worst = 0;
  const basePaints: number[] = [];
  const wholeFrames: number[] = [];
  for (const [doc, selection] of frames) {
    const ui = { editingId: null, selectedId: null, selection };
    scene.show({ doc, ui, viewScale: 0.5 });
    scene.flush();
    renderDoc(reference.getContext("2d")!, { doc, image, textBounds: new Map(), ui, viewScale: 0.5 });
    const a = pixels(screen);
    const b = pixels(reference);
    for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i]! - b[i]!));
    basePaints.push(scene.stats.basePaints);
    wholeFrames.push(scene.stats.wholeFrames);
  }
  return { worst, basePaints, wholeFrames };
}

const api = {
  async exportPng(width: number, height: number, pattern: Pattern, doc: AnnotationDoc): Promise<string> {
    return toBase64(await renderPng(makeCapture(width, height, pattern), doc));
  },

  async cropPng(
    width: number,
    height: number,
    pattern: Pattern,
    box: { x: number; y: number; width: number; height: number },
  ): Promise<string> {
    return toBase64(await cropPng(makeCapture(width, height, pattern), box));
  },

  colorsAt(width: number, height: number, pattern: Pattern, points: [number, number][]): unknown[] {
    const reader = new PixelReader(makeCapture(width, height, pattern));
    return points.map(([x, y]) => reader.colorAt(x, y));
  },

  // Grows and shrinks a selection through the scene, comparing every frame with a full repaint.
  marquee(
    width: number,
    height: number,
    doc: AnnotationDoc,
    boxes: ({ x: number; y: number; width: number; height: number } | null)[],
  ) {
    return selectionFrames(
      width,
      height,
      boxes.map((box): Frame => [doc, box]),
    );
  },

  // A capture without marks, with a selection drawn and moved over it, then its first mark and
  // the selections after it.
  bareThenMarked(
    width: number,
    height: number,
    doc: AnnotationDoc,
    selections: (Box | null)[],
    mark: Mark,
    selectionsAfter: (Box | null)[],
  ) {
    return selectionFrames(width, height, [
      ...selections.map((box): Frame => [doc, box]),
      ...selectionsAfter.map((box): Frame => [{ ...doc, marks: [mark] }, box]),
    ]);
  },

  // Paints the editor's on-screen view with its selection layer, then exports: the export must not
  // carry anything of that layer. Returns the PNG and the layer's alpha at `probe`.
  async exportAfterScreen(
    width: number,
    height: number,
    doc: AnnotationDoc,
    ui: RenderUi,
    probe: [number, number],
  ): Promise<{ png: string; screenPixel: number[] }> {
    const image = makeCapture(width, height, "coords");
    const screen = canvasOf(1, 1);
    const scene = new EditorScene(screen, image, new Map(), manualFrames);
    scene.show({ doc, ui, viewScale: 1 });
    scene.flush();
    const screenPixel = Array.from(
      screen.getContext("2d")!.getImageData(probe[0] - doc.crop.x, probe[1] - doc.crop.y, 1, 1).data,
    );
    return { png: toBase64(await renderPng(image, doc)), screenPixel };
  },

  // Drags mark `activeId` by `steps` through the scene and compares each frame with a full
  // repaint of the same document.
  layeredDrag(
    width: number,
    height: number,
    doc: AnnotationDoc,
    activeId: string,
    steps: [number, number][],
    ui: RenderUi,
  ) {
    const image = makeCapture(width, height, "noise");
    const screen = canvasOf(1, 1);
    const scene = new EditorScene(screen, image, new Map(), manualFrames);
    const reference = canvasOf(doc.crop.width, doc.crop.height);
    let current = doc;
    let worst = 0;
    const basePaints: number[] = [];
    const wholeFrames: number[] = [];
    const partialPaints: number[] = [];
    let where: number[] = [];
    // Pixels off by more than the rounding of a copy: antialiased edges of paths that cross the
    // edge of a repainted part come out a little different, anything else is a fault.
    let offPixels = 0;
    for (const [dx, dy] of [[0, 0] as [number, number], ...steps]) {
      current = { ...current, marks: current.marks.map((m: Mark) => (m.id === activeId ? moveMark(m, dx, dy) : m)) };
      scene.show({ doc: current, ui, viewScale: 1 });
      scene.flush();
      renderDoc(reference.getContext("2d")!, { doc: current, image, textBounds: new Map(), ui, viewScale: 1 });
      const a = pixels(screen);
      const b = pixels(reference);
      let frameOff = 0;
      for (let i = 0; i < a.length; i++) {
        const d = Math.abs(a[i]! - b[i]!);
        if (d > 4 && (i & 3) === 0) frameOff += 1;
        if (d > worst) {
          worst = d;
          where = [(i >> 2) % screen.width, Math.floor((i >> 2) / screen.width), basePaints.length];
        }
      }
      offPixels = Math.max(offPixels, frameOff);
      basePaints.push(scene.stats.basePaints);
      wholeFrames.push(scene.stats.wholeFrames);
      partialPaints.push(scene.stats.basePartialPaints);
    }
    // The gesture ends: everything goes back into the cached base layer.
    scene.show({ doc: current, ui, viewScale: 1 });
    scene.flush();
    renderDoc(reference.getContext("2d")!, { doc: current, image, textBounds: new Map(), ui, viewScale: 1 });
    const a = pixels(screen);
    const b = pixels(reference);
    let worstAfter = 0;
    for (let i = 0; i < a.length; i++) worstAfter = Math.max(worstAfter, Math.abs(a[i]! - b[i]!));
    return { worst, where, offPixels, worstAfter, basePaints, wholeFrames, partialPaints };
  },

  // Shows a text while the texts' face cannot load, running the frames the scene asks for and
  // giving each load time to end; returns how often the scene painted its base layer.
  async textFaceThatFails(rounds: number): Promise<number> {
    const face = new FontFace(TEXT_FAMILY.replaceAll('"', ""), "url(data:font/woff2;base64,AAAA)", {
      weight: "100 900",
    });
    document.fonts.add(face);
    try {
      const frames: (() => void)[] = [];
      const scheduler = { request: (run: () => void) => frames.push(run), cancel: () => undefined };
      const scene = new EditorScene(canvasOf(1, 1), makeCapture(200, 100, "flat"), new Map(), scheduler);
      const text: Mark = {
        id: "t",
        kind: "text",
        origin: { x: 10, y: 10 },
        text: "Hallo",
        color: "#e5383b",
        size: 16,
        textStyle: "plain",
      };
      scene.show({
        doc: { ...createDoc(200, 100, 1), marks: [text] },
        ui: { editingId: null, selectedId: null, selection: null },
        viewScale: 1,
      });
      for (let i = 0; i < rounds; i++) {
        for (const run of frames.splice(0)) run();
        await new Promise((done) => setTimeout(done, 20));
      }
      scene.dispose();
      return scene.stats.basePaints;
    } finally {
      document.fonts.delete(face);
    }
  },

  bench,
};

// ---- Benchmark: a large capture with many marks

function benchMarks(width: number, height: number): Mark[] {
  const colors = ["#e5383b", "#f77f00", "#fcbf49", "#2a9d8f", "#3a86ff", "#8338ec", "#111111", "#ffffff"];
  const kinds: [Mark["kind"], number][] = [
    ["arrow", 60],
    ["rect", 30],
    ["oval", 20],
    ["line", 20],
    ["freehand", 20],
    ["counter", 20],
    ["text", 15],
    ["highlight", 8],
    ["conceal", 5],
    ["spotlight", 2],
  ];
  const marks: Mark[] = [];
  let n = 0;
  for (const [kind, count] of kinds) {
    for (let k = 0; k < count; k++, n++) {
      const x = 100 + (noise(n, 7, 0) / 255) * (width - 800);
      const y = 100 + (noise(n, 8, 0) / 255) * (height - 600);
      const color = colors[n % colors.length]!;
      const id = "m" + n;
      const rect = { x, y, width: 200 + noise(n, 9, 0), height: 120 + noise(n, 10, 0) };
      switch (kind) {
        case "arrow":
          marks.push({
            id,
            kind,
            from: { x, y },
            to: { x: x + 300, y: y + 160 },
            color,
            size: 4,
            arrowStyle: k % 2 ? "open" : "solid",
          });
          break;
        case "line":
          marks.push({ id, kind, from: { x, y }, to: { x: x + 400, y: y - 60 }, color, size: 6, dashed: k % 2 === 0 });
          break;
        case "rect":
        case "oval":
          marks.push({ id, kind, rect, color, size: 4, fill: k % 3 ? "outline" : "filled" });
          break;
        case "freehand":
          marks.push({
            id,
            kind,
            color,
            size: 4,
            points: Array.from({ length: 40 }, (_, i) => ({ x: x + i * 8, y: y + 40 * Math.sin(i / 4) })),
          });
          break;
        case "counter":
          marks.push({ id, kind, center: { x, y }, color, size: 4, value: k + 1 });
          break;
        case "text":
          marks.push({
            id,
            kind,
            origin: { x, y },
            text: "Hinweis " + k + "\nzweite Zeile",
            color,
            size: 20,
            textStyle: k % 2 ? "plain" : "label",
          });
          break;
        case "highlight":
          marks.push({ id, kind, rect: { ...rect, height: 60 }, color: "#ffe74c" });
          break;
        case "conceal":
          marks.push({ id, kind, rect, mode: k % 2 ? "blur" : "pixelate" });
          break;
        case "spotlight":
          marks.push({ id, kind, rect: { ...rect, width: 900, height: 600 } });
          break;
      }
    }
  }
  return marks;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// Reading one pixel makes the browser carry out the drawing recorded so far, so the time
// includes the rasterising and not just the recording of the drawing calls.
function settle(canvas: HTMLCanvasElement | OffscreenCanvas): void {
  (canvas.getContext("2d") as CanvasRenderingContext2D).getImageData(0, 0, 1, 1);
}

// Runs `change` once per animation frame, `count` times, and gives the intervals between the
// frames. Starts after a second, so that the first paint of what is on the page is done.
function frameIntervals(count: number, change: (i: number) => void): Promise<number[]> {
  return new Promise((resolve) => {
    const gaps: number[] = [];
    let last = 0;
    const step = (now: number): void => {
      if (last > 0) gaps.push(now - last);
      last = now;
      if (gaps.length >= count) return resolve(gaps);
      change(gaps.length);
      requestAnimationFrame(step);
    };
    setTimeout(() => requestAnimationFrame(step), 1000);
  });
}

// The editor's drag on the page, repainted at animation frames as the editor does, beside a plain
// canvas of the capture's size changed once a frame. The state is the bench's own, left as it was.
async function pageLoops(image: HTMLImageElement, start: EditorState, dragged: Mark, frames: number) {
  let state = start;
  const ui = (): RenderUi => ({ editingId: state.editingId, selectedId: state.selectedId, selection: state.selection });
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  // On the page: the canvas shown at a quarter of its size, repainted at animation frames as the
  // editor does, one pointer movement per frame. Includes the browser's compositing.
  const shown = canvasOf(width, height);
  shown.style.width = width / 4 + "px";
  shown.style.height = height / 4 + "px";
  document.body.appendChild(shown);
  // The scene's own painting at each animation frame, beside the interval between frames.
  const pagePaints: number[] = [];
  const timedFrames = {
    request: (callback: () => void) =>
      requestAnimationFrame(() => {
        const t = performance.now();
        callback();
        settle(shown);
        pagePaints.push(performance.now() - t);
      }),
    cancel: (handle: number) => cancelAnimationFrame(handle),
  };
  const onPage = new EditorScene(shown, image, new Map(), timedFrames);
  state = editorReducer(editorReducer(state, { type: "select", id: dragged.id }), { type: "beginDrag" });
  onPage.show({ doc: state.doc, ui: ui(), viewScale: 0.25 });
  const frameGaps = await frameIntervals(frames, () => {
    const doc = state.doc;
    state = editorReducer(state, {
      type: "preview",
      doc: { ...doc, marks: doc.marks.map((m) => (m.id === dragged.id ? moveMark(m, 6, 3) : m)) },
    });
    onPage.show({ doc: state.doc, ui: ui(), viewScale: 0.25 });
  });
  onPage.dispose();
  shown.remove();

  // The same on-page loop over one canvas of the capture's size with one small change per frame:
  // what the browser needs to show a changed canvas of that size at all.
  const plain = document.createElement("canvas");
  plain.width = width;
  plain.height = height;
  plain.style.width = width / 4 + "px";
  plain.style.height = height / 4 + "px";
  document.body.appendChild(plain);
  const plainCtx = plain.getContext("2d")!;
  plainCtx.drawImage(image, 0, 0);
  const plainGaps = await frameIntervals(frames, (i) => {
    plainCtx.fillStyle = i % 2 ? "#e5383b" : "#3a86ff";
    plainCtx.fillRect(2000 + i * 6, 1000, 40, 40);
  });
  plain.remove();

  return { frameGaps, pagePaints, plainGaps };
}

async function bench(width: number, height: number, frames: number) {
  const shot = makeScreenshot(width, height);
  const blob = await new Promise<Blob>((resolve) => shot.toBlob((b) => resolve(b!), "image/png"));
  const image = new Image();
  image.src = URL.createObjectURL(blob);
  await image.decode();

  const marks = benchMarks(width, height);
  let state = initialEditorState({ ...createDoc(width, height, 2), marks });

  const bare = document.createElement("canvas");
  bare.width = width;
  bare.height = height;
  const bareCtx = bare.getContext("2d")!;
  const bareTimes: number[] = [];
  for (let i = 0; i < 15; i++) {
    const t0 = performance.now();
    bareCtx.clearRect(0, 0, width, height);
    bareCtx.drawImage(image, 0, 0);
    settle(bare);
    bareTimes.push(performance.now() - t0);
  }

  const screen = canvasOf(width, height);
  const scene = new EditorScene(screen, image, new Map(), manualFrames);
  const ui = (): RenderUi => ({ editingId: state.editingId, selectedId: state.selectedId, selection: state.selection });
  const paint = (): void => {
    scene.show({ doc: state.doc, ui: ui(), viewScale: 0.25 });
    scene.flush();
  };
  // Drawing the cached layers into the screen canvas carries out their drawing too.
  const settleAll = (): void => settle(screen);
  paint();
  settleAll();

  // One whole gesture: press on a mark (the layers are split), pointer moves, release.
  const gesture = (dragged: Mark, moves: number) => {
    let t = performance.now();
    state = editorReducer(editorReducer(state, { type: "select", id: dragged.id }), { type: "beginDrag" });
    paint();
    settleAll();
    const press = performance.now() - t;
    const frameTimes: number[] = [];
    const basePaints = scene.stats.basePaints;
    for (let i = 0; i < moves; i++) {
      t = performance.now();
      const doc = state.doc;
      const next = { ...doc, marks: doc.marks.map((m) => (m.id === dragged.id ? moveMark(m, 6, 3) : m)) };
      state = editorReducer(state, { type: "preview", doc: next });
      paint();
      settleAll();
      frameTimes.push(performance.now() - t);
    }
    const basePaintsDuringDrag = scene.stats.basePaints - basePaints;
    t = performance.now();
    state = editorReducer(state, { type: "endDrag" });
    paint();
    settleAll();
    return { press, frameTimes, basePaintsDuringDrag, release: performance.now() - t };
  };
  // The first gesture also pays for making the layers' pixel memory; it is not measured.
  gesture(marks[120]!, 3);
  // A mark in the middle of the list: marks lie both below and above it.
  const measured = gesture(marks[45]!, frames);
  const frameTimes = measured.frameTimes;
  // More presses, on marks of every kind spread through the list.
  const presses = [measured.press];
  for (const index of [3, 70, 95, 115, 135, 150, 170, 185, 197]) presses.push(gesture(marks[index]!, 2).press);
  // A concealment: the capture is repainted with it at every frame, the top-class marks are not.
  const concealDrag = gesture(
    marks.find((m) => m.kind === "conceal")!,
    Math.min(frames, 20),
  );
  const spotlightDrag = gesture(
    marks.find((m) => m.kind === "spotlight")!,
    Math.min(frames, 20),
  );

  // A selection dragged open with the select tool.
  const marqueeTimes: number[] = [];
  for (let i = 1; i <= Math.min(frames, 30); i++) {
    const t = performance.now();
    state = editorReducer(state, { type: "setSelection", rect: { x: 1000, y: 600, width: 40 * i, height: 24 * i } });
    paint();
    settleAll();
    marqueeTimes.push(performance.now() - t);
  }
  state = editorReducer(state, { type: "setSelection", rect: null });
  paint();

  const full = document.createElement("canvas");
  full.width = width;
  full.height = height;
  const fullTimes: number[] = [];
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    renderDoc(full.getContext("2d")!, { doc: state.doc, image, textBounds: new Map(), ui: ui(), viewScale: 0.25 });
    settle(full);
    fullTimes.push(performance.now() - t);
  }

  const { frameGaps, pagePaints, plainGaps } = await pageLoops(image, state, marks[45]!, frames);

  const exportTimes: number[] = [];
  let pngBytes = 0;
  for (let i = 0; i < 3; i++) {
    const t = performance.now();
    pngBytes = (await renderPng(image, state.doc)).length;
    exportTimes.push(performance.now() - t);
  }

  return {
    marks: marks.length,
    bare: median(bareTimes),
    press: median(presses),
    pressWorst: Math.max(...presses),
    presses: presses.length,
    release: measured.release,
    dragFrame: median(frameTimes),
    dragFrameWorst: Math.max(...frameTimes),
    basePaintsDuringDrag: measured.basePaintsDuringDrag,
    concealFrame: median(concealDrag.frameTimes),
    spotlightFrame: median(spotlightDrag.frameTimes),
    marqueeFrame: median(marqueeTimes),
    pageFrameGap: median(frameGaps),
    pageFrameGapWorst: Math.max(...frameGaps),
    pageFramesLate: frameGaps.filter((g) => g > 20).length,
    pagePaint: median(pagePaints),
    plainFrameGap: median(plainGaps),
    plainFramesLate: plainGaps.filter((g) => g > 20).length,
    fullRepaint: median(fullTimes),
    exportPng: median(exportTimes),
    pngBytes,
  };
}

declare global {
  interface Window {
    editorTest: typeof api;
  }
}

window.editorTest = api;

// The editor's drawing in headless Chromium: exported PNGs are decoded here and their pixels
// checked against the capture patterns of the test page.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openTestPage } from "./harness.mjs";
import { decodeBase64Png } from "../../scripts/png.mjs";

let session;
let page;

before(async () => {
  session = await openTestPage();
  page = session.page;
});

after(async () => {
  await session?.close();
});

const doc = (width, height, scale, marks, crop = { x: 0, y: 0, width, height }) => ({
  width,
  height,
  scale,
  crop,
  marks,
});

async function exportPng(width, height, pattern, d) {
  return decodeBase64Png(
    await page.evaluate((args) => window.editorTest.exportPng(...args), [width, height, pattern, d]),
  );
}

function near(actual, expected, tolerance, where) {
  for (let i = 0; i < expected.length; i++) {
    assert.ok(Math.abs(actual[i] - expected[i]) <= tolerance, `${where}: ${actual} is not ${expected}`);
  }
}

describe("export", () => {
  it("draws an arrow above a concealment that comes later in the document", async () => {
    const conceal = { id: "c", kind: "conceal", rect: { x: 40, y: 20, width: 96, height: 80 }, mode: "pixelate" };
    const arrow = {
      id: "a",
      kind: "arrow",
      from: { x: 20, y: 60 },
      to: { x: 180, y: 60 },
      color: "#2a9d8f",
      size: 6,
      arrowStyle: "solid",
    };
    // Shorter than a pixel: drawn as nothing at all, not as a blot of shadow.
    const stub = { ...arrow, id: "s", from: { x: 170, y: 20 }, to: { x: 170.6, y: 20.3 } };
    const png = await exportPng(200, 120, "noise", doc(200, 120, 1, [arrow, conceal, stub]));
    const bare = await exportPng(200, 120, "noise", doc(200, 120, 1, []));
    assert.deepEqual([png.width, png.height], [200, 120]);
    assert.deepEqual(png.at(100, 60), [0x2a, 0x9d, 0x8f, 255]);
    assert.deepEqual(png.at(60, 60), [0x2a, 0x9d, 0x8f, 255]);
    // The concealment still covers the rest of its box: one 8 × 8 block, unlike the capture.
    const block = png.at(41, 21);
    let changed = 0;
    for (let y = 20; y < 28; y++) {
      for (let x = 40; x < 48; x++) {
        assert.deepEqual(png.at(x, y), block, `block pixel ${x},${y}`);
        if (bare.at(x, y).join() !== block.join()) changed++;
      }
    }
    assert.ok(changed > 50, `only ${changed} pixels concealed`);
    for (let y = 10; y < 30; y++)
      for (let x = 160; x < 180; x++) assert.deepEqual(png.at(x, y), bare.at(x, y), `stub at ${x},${y}`);
  });

  it("dims everything but the spotlights, by even-odd cover", async () => {
    const spot = (id, x, y, width, height) => ({ id, kind: "spotlight", rect: { x, y, width, height } });
    const marks = [spot("a", 20, 20, 160, 160), spot("b", 100, 20, 160, 160), spot("c", 60, 100, 100, 80)];
    const png = await exportPng(300, 200, "flat", doc(300, 200, 1, marks));
    const dim = [90, 90, 90, 255];
    const bright = [200, 200, 200, 255];
    const cases = [
      ["outside every spotlight", 5, 5, dim],
      ["in one", 40, 40, bright],
      ["in another one", 220, 40, bright],
      ["in two", 140, 40, dim],
      ["in three", 140, 140, bright],
    ];
    for (const [where, x, y, expected] of cases) near(png.at(x, y), expected, 1, where);
  });

  it("exports a crop at exactly its size with none of the screen's selection layer", async () => {
    // A white highlighter changes no pixel, but selected it gets an outline and handles.
    const highlight = {
      id: "h",
      kind: "highlight",
      rect: { x: 150, y: 100, width: 100, height: 80 },
      color: "#ffffff",
    };
    const d = doc(640, 480, 1, [highlight], { x: 100, y: 50, width: 400, height: 300 });
    const ui = { editingId: null, selectedId: "h", selection: { x: 120, y: 70, width: 200, height: 150 } };
    const { png, screenPixel } = await page.evaluate(
      (args) => window.editorTest.exportAfterScreen(...args),
      [640, 480, d, ui, [150, 100]],
    );
    assert.deepEqual(screenPixel, [255, 255, 255, 255], "the screen showed no handle");
    const image = decodeBase64Png(png);
    assert.deepEqual([image.width, image.height], [400, 300]);
    let worst = 0;
    for (let y = 0; y < 300; y++) {
      for (let x = 0; x < 400; x++) {
        const [r, g, b, a] = image.at(x, y);
        worst = Math.max(
          worst,
          Math.abs(r - ((x + 100) & 255)),
          Math.abs(g - ((y + 50) & 255)),
          Math.abs(b - 128),
          255 - a,
        );
      }
    }
    assert.ok(worst <= 1, `an exported pixel differs from the capture by ${worst}`);
  });

  it("pixelates in blocks of 8 points at scale 2, and blur stays soft", async () => {
    const rect = { x: 32, y: 32, width: 128, height: 96 };
    const bare = await exportPng(256, 192, "noise", doc(256, 192, 2, []));
    const png = await exportPng(
      256,
      192,
      "noise",
      doc(256, 192, 2, [{ id: "c", kind: "conceal", rect, mode: "pixelate" }]),
    );
    const blocks = [];
    for (let by = 0; by < 6; by++) {
      for (let bx = 0; bx < 8; bx++) {
        const x0 = 32 + bx * 16;
        const y0 = 32 + by * 16;
        const first = png.at(x0, y0).join();
        for (let y = y0; y < y0 + 16; y++)
          for (let x = x0; x < x0 + 16; x++) assert.equal(png.at(x, y).join(), first, `block ${bx},${by} at ${x},${y}`);
        blocks.push(first);
      }
    }
    assert.ok(new Set(blocks).size > 40, "the blocks do not follow the capture");
    for (const [x, y] of [
      [31, 40],
      [160, 40],
      [40, 31],
      [40, 128],
      [0, 0],
      [255, 191],
    ]) {
      assert.deepEqual(png.at(x, y), bare.at(x, y), `outside the box at ${x},${y}`);
    }

    const soft = await exportPng(
      256,
      192,
      "noise",
      doc(256, 192, 2, [{ id: "c", kind: "conceal", rect, mode: "blur" }]),
    );
    let steepest = 0;
    let rawSteepest = 0;
    for (let y = 40; y < 120; y++) {
      for (let x = 40; x < 150; x++) {
        steepest = Math.max(steepest, Math.abs(soft.at(x, y)[0] - soft.at(x + 1, y)[0]));
        rawSteepest = Math.max(rawSteepest, Math.abs(bare.at(x, y)[0] - bare.at(x + 1, y)[0]));
      }
    }
    assert.ok(steepest < rawSteepest / 3, `blur keeps steps of ${steepest} (capture ${rawSteepest})`);
  });

  it("cuts the capture's own pixels and samples colours from memory", async () => {
    const png = decodeBase64Png(
      await page.evaluate(() => window.editorTest.cropPng(640, 480, "coords", { x: 10, y: 20, width: 30, height: 40 })),
    );
    assert.deepEqual(
      [png.width, png.height, ...png.at(0, 0), ...png.at(29, 39)],
      [30, 40, 10, 20, 128, 255, 39, 59, 128, 255],
    );
    const colors = await page.evaluate(() =>
      window.editorTest.colorsAt(640, 480, "coords", [
        [10.7, 20.2],
        [639.9, 479.9],
        [-0.5, 3],
        [640, 0],
        [3, 480],
      ]),
    );
    assert.deepEqual(colors, [{ r: 10, g: 20, b: 128 }, { r: 639 & 255, g: 479 & 255, b: 128 }, null, null, null]);
  });
});

describe("screen drawing", () => {
  const marks = [
    { id: "c", kind: "conceal", rect: { x: 30, y: 30, width: 80, height: 60 }, mode: "pixelate" },
    { id: "h", kind: "highlight", rect: { x: 120, y: 40, width: 90, height: 30 }, color: "#ffe74c" },
    {
      id: "a",
      kind: "arrow",
      from: { x: 20, y: 200 },
      to: { x: 200, y: 60 },
      color: "#e5383b",
      size: 4,
      arrowStyle: "solid",
    },
    {
      id: "r",
      kind: "rect",
      rect: { x: 60, y: 60, width: 120, height: 80 },
      color: "#3a86ff",
      size: 6,
      fill: "outline",
    },
    {
      id: "t",
      kind: "text",
      origin: { x: 90, y: 90 },
      text: "Über\nzwei Zeilen",
      color: "#fcbf49",
      size: 14,
      textStyle: "label",
    },
    { id: "n", kind: "counter", center: { x: 150, y: 120 }, color: "#8338ec", size: 4, value: 3 },
    { id: "s", kind: "spotlight", rect: { x: 40, y: 100, width: 150, height: 100 } },
    { id: "l", kind: "line", from: { x: 10, y: 10 }, to: { x: 290, y: 220 }, color: "#111111", size: 2, dashed: true },
  ];
  const steps = [
    [7, 3],
    [7, 3],
    [-20, 10],
    [5, 5],
    [0, -12],
  ];

  // After the first frame, no drag repaints the capture layer or the screen as a whole: every
  // frame repaints the capture layer inside the dragged mark's boxes only, whatever its class.
  for (const active of ["r", "c", "h", "s", "t", "a"]) {
    it(`shows the same pixels as one full repaint while "${active}" is dragged`, async () => {
      const d = doc(320, 240, 1, marks, { x: 10, y: 5, width: 300, height: 220 });
      const ui = { editingId: null, selectedId: active, selection: null };
      const result = await page.evaluate(
        (args) => window.editorTest.layeredDrag(...args),
        [320, 240, d, active, steps, ui],
      );
      // A repainted part is drawn on a canvas of its own: paths that cross its edge are
      // antialiased a little differently there (up to a few tens of levels on edge pixels), and
      // copies round by a unit or two. A mark left behind or missing would differ on hundreds of
      // pixels by far more.
      assert.ok(result.worst <= 48, `a drag frame differs from a full repaint by ${result.worst} at ${result.where}`);
      assert.ok(result.offPixels <= 150, `${result.offPixels} pixels differ from a full repaint`);
      assert.ok(result.worstAfter <= 48, `the frame after the drag differs by ${result.worstAfter}`);
      const once = [1, 1, 1, 1, 1, 1];
      assert.deepEqual(result.basePaints, once);
      assert.deepEqual(result.partialPaints, [0, 1, 2, 3, 4, 5]);
      // Only the first frame repaints the whole screen.
      assert.deepEqual(result.wholeFrames, once);
    });
  }

  it("paints a text once more, not at every frame, when its face cannot load", async () => {
    const basePaints = await page.evaluate(() => window.editorTest.textFaceThatFails(12));
    assert.ok(basePaints <= 2, `the base layer was painted ${basePaints} times`);
  });

  it("repaints a changing selection only where it was and is", async () => {
    const marks = [
      {
        id: "a",
        kind: "arrow",
        from: { x: 20, y: 200 },
        to: { x: 200, y: 60 },
        color: "#e5383b",
        size: 4,
        arrowStyle: "open",
      },
      { id: "s", kind: "spotlight", rect: { x: 40, y: 100, width: 150, height: 100 } },
    ];
    const d = doc(320, 240, 1, marks, { x: 10, y: 5, width: 300, height: 220 });
    const boxes = [
      null,
      { x: 50, y: 50, width: 3, height: 3 },
      { x: 50, y: 50, width: 80.5, height: 40 },
      { x: 30, y: 45, width: 60, height: 100 },
      { x: 30, y: 45, width: 60, height: 100 },
      null,
    ];
    const result = await page.evaluate((args) => window.editorTest.marquee(...args), [320, 240, d, boxes]);
    assert.ok(result.worst <= 4, `a marquee frame differs from a full repaint by ${result.worst}`);
    // Whole only for the first frame, when the selection appears, and when it goes.
    assert.deepEqual(result.wholeFrames, [1, 2, 2, 2, 2, 3]);
  });

  it("shows a capture without marks from the capture itself, and its first mark as a full repaint does", async () => {
    const d = doc(320, 240, 1, [], { x: 10, y: 5, width: 300, height: 220 });
    const selections = [
      null,
      { x: 50, y: 50, width: 40, height: 30 },
      { x: 120, y: 80, width: 60.5, height: 90 },
      null,
    ];
    const mark = {
      id: "r",
      kind: "rect",
      rect: { x: 30, y: 40, width: 100, height: 60 },
      color: "#e5383b",
      size: 4,
      fill: "outline",
    };
    const result = await page.evaluate(
      (args) => window.editorTest.bareThenMarked(...args),
      [320, 240, d, selections, mark, [null, { x: 200, y: 150, width: 50, height: 40 }, null]],
    );
    assert.ok(result.worst <= 4, `a frame differs from a full repaint by ${result.worst}`);
    // No base until the first mark; the screen whole only at first and when a selection
    // appears or goes, not for the mark.
    assert.deepEqual(result.basePaints, [0, 0, 0, 0, 1, 1, 1]);
    assert.deepEqual(result.wholeFrames, [1, 2, 2, 3, 3, 4, 5]);
  });
});

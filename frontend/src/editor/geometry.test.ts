import { describe, expect, it } from "vitest";
import {
  dragHandle,
  extendMark,
  handleAt,
  hitTest,
  HANDLE_GRAB,
  HIT_TOLERANCE,
  isDegenerate,
  markAt,
  markBounds,
  markHandles,
  nearPolyline,
  resizeBox,
  snapAngle,
  snapSquare,
} from "./geometry";
import type { Box, Mark, Point } from "./model";
import { mark } from "../testing/marks";

const none = new Map<string, Box>();
const arrow = (from: Point, to: Point, size = 4): Mark => mark("arrow", { from, to, size });
const rect = (box: Box, fill: "outline" | "filled" = "outline", kind: "rect" | "oval" = "rect"): Mark =>
  mark(kind, { id: "r", rect: box, fill });

describe("tolerances by view scale", () => {
  it.each([
    { viewScale: 0.5, hit: 12, grab: 14 },
    { viewScale: 2, hit: 3, grab: 3.5 },
  ])("at view scale $viewScale", ({ viewScale, hit, grab }) => {
    expect(HIT_TOLERANCE / viewScale).toBe(hit);
    expect(HANDLE_GRAB / viewScale).toBe(grab);
    // The grab distance is inclusive.
    const line = arrow({ x: 0, y: 0 }, { x: 100, y: 0 });
    expect(handleAt(line, { x: 100, y: grab }, grab)).toBe("end");
    expect(handleAt(line, { x: 100, y: grab + 0.01 }, grab)).toBeNull();
  });
});

describe("hit test", () => {
  const outline100 = rect({ x: 0, y: 0, width: 100, height: 100 });
  it.each<[string, Mark, Point, number, boolean]>([
    // Tolerance 6 plus the whole stroke width 4 × scale 2.
    ["arrow 14 px from its shaft", arrow({ x: 0, y: 0 }, { x: 100, y: 0 }), { x: 50, y: 14 }, 2, true],
    ["arrow 14.5 px from its shaft", arrow({ x: 0, y: 0 }, { x: 100, y: 0 }), { x: 50, y: 14.5 }, 2, false],
    ["arrow beyond its tip", arrow({ x: 0, y: 0 }, { x: 100, y: 0 }), { x: 113, y: 5 }, 2, true],
    ["outline 9 px inside its edge", outline100, { x: 9, y: 50 }, 1, true],
    ["outline 10 px outside its edge", outline100, { x: -10, y: 50 }, 1, true],
    ["outline 10.5 px outside its edge", outline100, { x: -10.5, y: 50 }, 1, false],
    ["outline at its centre", outline100, { x: 50, y: 50 }, 1, false],
    ["filled rect at its centre", rect({ x: 0, y: 0, width: 100, height: 100 }, "filled"), { x: 50, y: 50 }, 1, true],
    ["small outline at its centre", rect({ x: 0, y: 0, width: 15, height: 15 }), { x: 7.5, y: 7.5 }, 1, true],
    // Ovals are tested against their bounding rect.
    [
      "outlined oval inside the ellipse",
      rect({ x: 0, y: 0, width: 200, height: 200 }, "outline", "oval"),
      { x: 60, y: 100 },
      1,
      false,
    ],
    [
      "outlined oval at the rect corner",
      rect({ x: 0, y: 0, width: 200, height: 200 }, "outline", "oval"),
      { x: 2, y: 2 },
      1,
      true,
    ],
  ])("%s", (_name, mark, point, scale, hit) => {
    expect(hitTest(mark, point, 6, none, scale)).toBe(hit);
  });

  it("hits a freehand stroke along its segments but never a single point", () => {
    const stroke: Mark = mark("freehand", {
      id: "f",
      points: [
        { x: 0, y: 0 },
        { x: 50, y: 0 },
        { x: 50, y: 50 },
      ],
      color: "#111111",
      size: 2,
    });
    expect(hitTest(stroke, { x: 58, y: 25 }, 6, none, 1)).toBe(true);
    expect(hitTest(stroke, { x: 25, y: 25 }, 6, none, 1)).toBe(false);
    expect(nearPolyline([{ x: 0, y: 0 }], { x: 0, y: 0 }, 10)).toBe(false);
  });

  it("hits a text by its drawn box, or only its origin before it was drawn", () => {
    const t: Mark = mark("text", {
      id: "t",
      origin: { x: 10, y: 10 },
      text: "Hallo",
      color: "#111111",
      size: 20,
      textStyle: "plain",
    });
    expect(hitTest(t, { x: 60, y: 20 }, 6, none, 1)).toBe(false);
    expect(hitTest(t, { x: 14, y: 14 }, 6, none, 1)).toBe(true);
    const drawn = new Map([["t", { x: 10, y: 10, width: 80, height: 25 }]]);
    expect(hitTest(t, { x: 60, y: 20 }, 6, drawn, 1)).toBe(true);
  });

  it("takes the mark drawn last", () => {
    const under = { ...rect({ x: 0, y: 0, width: 50, height: 50 }, "filled"), id: "under" };
    const over = { ...rect({ x: 0, y: 0, width: 50, height: 50 }, "filled"), id: "over" };
    expect(markAt([under, over], { x: 25, y: 25 }, 6, none, 1)?.id).toBe("over");
    expect(markAt([under, over], { x: 200, y: 200 }, 6, none, 1)).toBeNull();
  });

  it("gives a counter the square of its radius", () => {
    const c: Mark = mark("counter", { id: "c", center: { x: 100, y: 100 }, color: "#e5383b", size: 4, value: 1 });
    expect(markBounds(c, none, 2)).toEqual({ x: 60, y: 60, width: 80, height: 80 });
    expect(markHandles(c)).toEqual([]);
  });
});

describe("handles and resize", () => {
  it("lists box handles clockwise from the top-left", () => {
    const handles = markHandles(rect({ x: 10, y: 20, width: 40, height: 60 }));
    expect(handles.map((h) => `${h.name}:${h.at.x},${h.at.y}`)).toEqual([
      "nw:10,20",
      "n:30,20",
      "ne:50,20",
      "e:50,50",
      "se:50,80",
      "s:30,80",
      "sw:10,80",
      "w:10,50",
    ]);
  });

  it("resizes step by step from the box the previous movement left", () => {
    let mark = rect({ x: 10, y: 0, width: 40, height: 20 });
    mark = dragHandle(mark, "e", { x: 0, y: 99 });
    expect((mark as { rect: Box }).rect).toEqual({ x: 0, y: 0, width: 10, height: 20 });
    mark = dragHandle(mark, "e", { x: -5, y: 99 });
    expect((mark as { rect: Box }).rect).toEqual({ x: -5, y: 0, width: 5, height: 20 });
  });

  it.each([
    { handle: "nw", point: { x: 0, y: 0 }, box: { x: 0, y: 0, width: 50, height: 80 } },
    { handle: "se", point: { x: 0, y: 0 }, box: { x: 0, y: 0, width: 10, height: 20 } },
    { handle: "n", point: { x: 999, y: 100 }, box: { x: 10, y: 80, width: 40, height: 20 } },
    { handle: "sw", point: { x: 60, y: 90 }, box: { x: 50, y: 20, width: 10, height: 70 } },
  ] as const)("$handle to $point", ({ handle, point, box }) => {
    expect(resizeBox({ x: 10, y: 20, width: 40, height: 60 }, handle, point)).toEqual(box);
  });

  it("moves line ends without snapping and leaves other kinds alone", () => {
    const a = arrow({ x: 0, y: 0 }, { x: 10, y: 0 });
    expect(dragHandle(a, "start", { x: 3, y: 7 })).toMatchObject({ from: { x: 3, y: 7 }, to: { x: 10, y: 0 } });
    expect(dragHandle(a, "nw", { x: 3, y: 7 })).toBe(a);
    const c: Mark = mark("counter", { id: "c", center: { x: 1, y: 1 }, color: "#111111", size: 2, value: 1 });
    expect(dragHandle(c, "se", { x: 50, y: 50 })).toBe(c);
  });
});

describe("snapping and growing", () => {
  it.each([
    { to: { x: 10, y: 4 }, snapped: { x: Math.hypot(10, 4), y: 0 } },
    { to: { x: 10, y: 6 }, snapped: { x: Math.hypot(10, 6) / Math.SQRT2, y: Math.hypot(10, 6) / Math.SQRT2 } },
    { to: { x: 0, y: -5 }, snapped: { x: 0, y: -5 } },
    // An exact half between 0° and 45° goes to 45°.
    { to: { x: Math.cos(Math.PI / 8), y: Math.sin(Math.PI / 8) }, snapped: { x: Math.SQRT1_2, y: Math.SQRT1_2 } },
  ])("snapAngle to $to", ({ to, snapped }) => {
    const p = snapAngle({ x: 0, y: 0 }, to);
    expect(p.x).toBeCloseTo(snapped.x, 9);
    expect(p.y).toBeCloseTo(snapped.y, 9);
  });

  it.each([
    { to: { x: -10, y: 4 }, snapped: { x: -10, y: 10 } },
    { to: { x: 0, y: -7 }, snapped: { x: 7, y: -7 } },
  ])("snapSquare to $to", ({ to, snapped }) => {
    expect(snapSquare({ x: 0, y: 0 }, to)).toEqual(snapped);
  });

  it("grows each kind the way it is drawn", () => {
    const start = { x: 10, y: 10 };
    const a = extendMark(arrow(start, start), start, { x: 20, y: 11 }, true);
    expect(a).toMatchObject({ from: start, to: { x: 10 + Math.hypot(10, 1), y: 10 } });
    const r = extendMark(rect({ x: 10, y: 10, width: 0, height: 0 }), start, { x: 0, y: 14 }, true);
    expect((r as { rect: Box }).rect).toEqual({ x: 0, y: 10, width: 10, height: 10 });
    const r2 = extendMark(rect({ x: 10, y: 10, width: 0, height: 0 }), start, { x: 0, y: 14 }, false);
    expect((r2 as { rect: Box }).rect).toEqual({ x: 0, y: 10, width: 10, height: 4 });
    const f = extendMark(
      mark("freehand", { id: "f", points: [start], color: "#111111", size: 2 }),
      start,
      { x: 11, y: 12 },
      true,
    );
    expect((f as { points: readonly Point[] }).points).toEqual([start, { x: 11, y: 12 }]);
  });
});

describe("degenerate marks", () => {
  it.each<[string, Mark, boolean]>([
    ["an arrow 2.9 px long", arrow({ x: 0, y: 0 }, { x: 2.9, y: 0 }), true],
    ["an arrow 3 px long", arrow({ x: 0, y: 0 }, { x: 0, y: 3 }), false],
    ["a stroke of one point", mark("freehand", { id: "f", points: [{ x: 0, y: 0 }], color: "#111111", size: 2 }), true],
    [
      "a stroke of two points",
      mark("freehand", {
        id: "f",
        points: [
          { x: 0, y: 0 },
          { x: 0, y: 0 },
        ],
        color: "#111111",
        size: 2,
      }),
      false,
    ],
    ["a rect 40 × 2", rect({ x: 0, y: 0, width: 40, height: 2 }), true],
    ["a rect 2 × 40", rect({ x: 0, y: 0, width: 2, height: 40 }), true],
    ["a spotlight 3 × 3", mark("spotlight", { id: "s", rect: { x: 0, y: 0, width: 3, height: 3 } }), false],
    ["a counter", mark("counter", { id: "c", center: { x: 0, y: 0 }, color: "#111111", size: 2, value: 1 }), false],
    [
      "an empty text",
      mark("text", { id: "t", origin: { x: 0, y: 0 }, text: "", color: "#111111", size: 20, textStyle: "plain" }),
      false,
    ],
  ])("%s: %s", (_name, mark, degenerate) => {
    expect(isDegenerate(mark)).toBe(degenerate);
  });
});

import { describe, expect, it } from "vitest";
import type { WindowInfo } from "../../bridge/types";
import { loupePosition, loupeSource, shadePath, sizeText, windowAt, windowLabel } from "./geometry";

const win = (id: number, x: number, y: number, width: number, height: number, title = "Fenster"): WindowInfo => ({
  id,
  frame: { x, y, width, height },
  app: "Texte",
  title,
});

describe("windowAt", () => {
  const top = win(1, 100, 100, 200, 100);
  const below = win(2, 50, 50, 400, 400);
  const windows = [top, below];
  it.each([
    ["inside both: the topmost", { x: 150, y: 150 }, 1],
    ["left and top edges belong to the window", { x: 100, y: 100 }, 1],
    ["the right edge does not", { x: 300, y: 150 }, 2],
    ["the bottom edge does not", { x: 150, y: 200 }, 2],
    ["outside every window", { x: 10, y: 10 }, null],
  ])("%s", (_, point, id) => {
    expect(windowAt(windows, point)?.id ?? null).toBe(id);
  });
});

describe("windowLabel", () => {
  it("names the application alone when the title is empty", () => {
    expect(windowLabel(win(1, 0, 0, 1, 1, ""))).toBe("Texte");
    expect(windowLabel(win(1, 0, 0, 1, 1, "Brief.txt"))).toBe("Texte – Brief.txt");
  });
});

describe("loupePosition", () => {
  const display = { width: 1000, height: 800 };
  it.each([
    ["below right of the pointer", { x: 100, y: 100 }, { left: 124, top: 124 }],
    ["exactly fits on the right", { x: 856, y: 100 }, { left: 880, top: 124 }],
    ["left of the pointer when less than 144 points remain", { x: 857, y: 100 }, { left: 713, top: 124 }],
    ["exactly fits at the bottom", { x: 100, y: 632 }, { left: 124, top: 656 }],
    ["above the pointer when less than 168 points remain", { x: 100, y: 633 }, { left: 124, top: 465 }],
  ])("%s", (_, pointer, expected) => {
    expect(loupePosition(pointer, display)).toEqual(expected);
  });
});

describe("the size pill and the loupe's source square", () => {
  it("shows whole points, halves upwards", () => {
    expect(sizeText({ width: 100, height: 50 })).toBe("100 × 50");
    expect(sizeText({ width: 10.5, height: 10.49 })).toBe("11 × 10");
  });
  it("centres the image pixel under the pointer, in pixels at the display's scale", () => {
    expect(loupeSource({ x: 10.7, y: 3 }, 2)).toEqual({ sx: 14, sy: -1 });
    expect(loupeSource({ x: 0, y: 0 }, 1)).toEqual({ sx: -7, sy: -7 });
  });
});

describe("shadePath", () => {
  it("dims the whole display, or all but the highlight", () => {
    expect(shadePath({ width: 300, height: 200 }, null)).toBe("M0 0H300V200H0Z");
    expect(shadePath({ width: 300, height: 200 }, { x: 10, y: 20, width: 30.5, height: 40 })).toBe(
      "M0 0H300V200H0ZM10 20h30.5v40h-30.5Z",
    );
  });
});

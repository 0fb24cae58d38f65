import { describe, expect, it } from "vitest";
import { counterRadius, type TextMark } from "./model";
import { arrowHeadLength, concealGrid, textLayout } from "./render";

// The drawing's measurements; the pixels themselves are checked in Chromium.
describe("mark measurements", () => {
  it.each([
    { length: 20, head: 12 },
    { length: 100, head: 48 },
  ])("an arrow $length px long of size 4 at scale 2 has a head of $head", ({ length, head }) => {
    expect(arrowHeadLength(length, 4, 2)).toBe(head);
  });

  it("lays out a two-line label", () => {
    const mark: TextMark = {
      id: "t",
      kind: "text",
      origin: { x: 5, y: 7 },
      text: "ab\nc",
      color: "#e5383b",
      size: 20,
      textStyle: "label",
    };
    const layout = textLayout(mark, 2, (line) => line.length * 10);
    expect(layout).toMatchObject({ fontPx: 40, lineStep: 50, padding: 14, cornerRadius: 10 });
    // The widest line is narrower than half the font size, so the box keeps 0.5F.
    expect(layout.box).toEqual({ x: 5, y: 7, width: 20 + 28, height: 128 });
    const plain = textLayout({ ...mark, textStyle: "plain", text: "Hallo" }, 1.5, (line) => line.length * 10);
    expect(plain).toMatchObject({ fontPx: 30, padding: 0, box: { width: 50, height: 37.5 } });
  });

  it("sizes a counter of size 4 at scale 2", () => {
    const r = counterRadius(4, 2);
    expect([r, Math.max(1, 0.12 * r), Math.round(1.1 * r)]).toEqual([40, 4.8, 44]);
  });

  it.each([
    { rect: { x: 0, y: 0, width: 10, height: 10 }, mode: "pixelate", cells: { cols: 1, rows: 1 } },
    { rect: { x: 0, y: 0, width: 64, height: 40 }, mode: "pixelate", cells: { cols: 4, rows: 3 } },
    { rect: { x: 0, y: 0, width: 120, height: 6 }, mode: "blur", cells: { cols: 10, rows: 1 } },
  ] as const)(
    "conceals $rect.width × $rect.height ($mode) in $cells.cols × $cells.rows cells",
    ({ rect, mode, cells }) => {
      expect(concealGrid(rect, mode, 2)).toEqual(cells);
    },
  );
});

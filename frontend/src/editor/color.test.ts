import { describe, expect, it } from "vitest";
import { contrastColor, formatColor, nextColorFormat } from "./color";
import { MARKER_PALETTE, PALETTE } from "./model";

describe("colour formats", () => {
  it.each([
    { rgb: [229, 56, 59], format: "hex", text: "#E5383B" },
    { rgb: [0, 10, 255], format: "hex", text: "#000AFF" },
    { rgb: [229, 56, 59], format: "rgb", text: "229, 56, 59" },
    { rgb: [229, 56, 59], format: "cssRgba", text: "rgba(229, 56, 59, 1)" },
    { rgb: [229, 56, 59], format: "oklch", text: "oklch(60.8% 0.209 25.3)" },
    { rgb: [255, 255, 255], format: "oklch", text: "oklch(100.0% 0.000 0.0)" },
    { rgb: [0, 0, 0], format: "oklch", text: "oklch(0.0% 0.000 0.0)" },
    { rgb: [128, 128, 128], format: "oklch", text: "oklch(60.0% 0.000 0.0)" },
    { rgb: [1, 2, 3], format: "cmyk", text: "#010203" },
  ])("$rgb as $format", ({ rgb, format, text }) => {
    const [r, g, b] = rgb as [number, number, number];
    expect(formatColor({ r, g, b }, format)).toBe(text);
  });

  it.each([
    ["hex", "rgb"],
    ["rgb", "cssRgba"],
    ["cssRgba", "oklch"],
    ["oklch", "hex"],
    ["lab", "hex"],
  ])("cycles from %s to %s", (from, to) => {
    expect(nextColorFormat(from)).toBe(to);
  });

  it("picks dark letters for the light palette colours only", () => {
    const dark = new Set(["#fcbf49", "#ffffff", ...MARKER_PALETTE]);
    for (const color of [...PALETTE, ...MARKER_PALETTE]) {
      expect([color, contrastColor(color)]).toEqual([color, dark.has(color) ? "#111111" : "#ffffff"]);
    }
  });
});

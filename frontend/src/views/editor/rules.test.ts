// The editor commands' small rules: toasts, the area text recognition reads, zoom limits, sizes.
import { describe, expect, it } from "vitest";
import { createDoc } from "../../editor/model";
import { CTRL_KEYMAP } from "./commands";
import { clampZoom, keyChord, recognitionArea, recognizedToast, savedToast, sizeText, wheelFactor } from "./rules";

describe("toasts", () => {
  it.each([
    [{ found: "text", text: "a".repeat(100) }, "Text kopiert: " + "a".repeat(60) + "…"],
    [{ found: "text", text: "  eins\nzwei\t\n drei  " }, "Text kopiert: eins zwei drei"],
    [{ found: "code", text: "https://dornak.org" }, "QR-Code kopiert: https://dornak.org"],
    [{ found: "nothing", text: "" }, "Kein Text erkannt"],
  ] as const)("recognition %#", (result, toast) => {
    expect(recognizedToast(result)).toBe(toast);
  });

  it("names the saved file without its folder", () => {
    expect(savedToast("/home/nutzer/Bilder/Bild.png")).toBe("Gespeichert: Bild.png");
    expect(savedToast(null)).toBe("Gespeichert");
  });
});

describe("recognitionArea", () => {
  const doc = { ...createDoc(400, 300, 2), crop: { x: 100, y: 50, width: 200, height: 150 } };
  it.each([
    ["no selection: the crop", null, { x: 100, y: 50, width: 200, height: 150 }],
    ["a selection inside", { x: 120.5, y: 60, width: 10, height: 10.2 }, { x: 120, y: 60, width: 11, height: 11 }],
    [
      "a selection reaching outside",
      { x: 250, y: 0, width: 300, height: 100 },
      { x: 250, y: 50, width: 50, height: 50 },
    ],
    ["a selection outside", { x: 0, y: 0, width: 90, height: 40 }, null],
    ["a selection touching the edge", { x: 300, y: 60, width: 20, height: 20 }, null],
  ])("%s", (_name, selection, area) => {
    expect(recognitionArea(doc, selection)).toEqual(area);
  });
});

describe("zoom and size", () => {
  it("keeps the zoom between 5 % and 1600 %", () => {
    expect([clampZoom(20), clampZoom(0.01), clampZoom(0.5)]).toEqual([16, 0.05, 0.5]);
  });

  it.each([
    ["a WebKitGTK notch", -78, 0, 1.2],
    ["a smaller WebKitGTK notch", -54, 0, 1.2],
    ["a Chromium notch, out", 100, 0, 1 / 1.2],
    ["three lines", -3, 1, 1.2],
    ["a page", 1, 2, 1 / 1.2],
    ["a touchpad's small step", -2, 0, 1.2 ** (2 / 50)],
  ])("zooms by one step for %s, by part of it for less", (_name, deltaY, deltaMode, factor) => {
    expect(wheelFactor({ deltaY, deltaMode })).toBeCloseTo(factor, 6);
  });

  it("rounds the size in points and in pixels", () => {
    const box = { x: 3, y: 4, width: 201, height: 99.6 };
    expect(sizeText(box, 2, false)).toBe("101×50 pt");
    expect(sizeText(box, 2, true)).toBe("201×100 px");
  });

  it("writes a chord as the key map names it", () => {
    expect(CTRL_KEYMAP[keyChord({ key: "Z", shiftKey: true })]).toBe("redo");
    expect(CTRL_KEYMAP[keyChord({ key: "z", shiftKey: false })]).toBe("undo");
    expect(CTRL_KEYMAP[keyChord({ key: "c", shiftKey: false })]).toBeUndefined();
  });
});

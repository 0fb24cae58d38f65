// Shortcut labels and the small shared helpers.
import { describe, expect, it, vi } from "vitest";
import { fitScale, unreachable, withErrorLog } from "./helpers";
import { shortcutLabel } from "./platform";

describe("shortcutLabel", () => {
  it.each([
    ["⌘Z", "Strg+Z"],
    ["⇧⌘Z", "Strg+Umschalt+Z"],
    ["⇧⌘C", "Strg+Umschalt+C"],
    ["⌘0", "Strg+0"],
    ["⌘,", "Strg+,"],
    ["⌃⌥⌘T", "Strg+Alt+T"],
    ["⌥⇧4", "Alt+Umschalt+4"],
    ["Esc", "Esc"],
  ])("labels %s as %s off the mac, and leaves it on the mac", (text, label) => {
    expect(shortcutLabel(text)).toBe(label);
    expect(shortcutLabel(text, true)).toBe(text);
  });
});

describe("helpers", () => {
  it.each([
    [{ width: 2000, height: 1000 }, { width: 1000, height: 1000 }, 0.5],
    [{ width: 500, height: 400 }, { width: 1000, height: 1000 }, 1],
    [{ width: 1000, height: 3000 }, { width: 1000, height: 1000 }, 1 / 3],
    [{ width: 0, height: 100 }, { width: 1000, height: 1000 }, 1],
    [{ width: 100, height: -5 }, { width: 1000, height: 1000 }, 1],
  ])("fitScale of %j into %j is %d", (content, available, scale) => {
    expect(fitScale(content, available)).toBeCloseTo(scale, 12);
  });

  it("unreachable names the unexpected value", () => {
    expect(() => unreachable({ kind: "blur" } as never)).toThrow('Unerwarteter Fall: {"kind":"blur"}');
  });

  it("withErrorLog returns at once and logs a failure, thrown or rejected", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const handler = withErrorLog(async (text: string) => {
      throw text;
    });
    const syncHandler = withErrorLog((): Promise<void> => {
      throw new Error("sofort");
    });
    expect(handler("Speichern fehlgeschlagen")).toBeUndefined();
    expect(syncHandler()).toBeUndefined();
    await vi.waitFor(() => expect(logged).toHaveBeenCalledTimes(2));
    expect(logged).toHaveBeenCalledWith("Speichern fehlgeschlagen");
    logged.mockRestore();
  });
});

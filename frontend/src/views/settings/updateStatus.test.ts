// The update panel's texts: megabytes in German notation, the download's progress, each state.
import { describe, expect, it } from "vitest";
import { formatMegabytes, progressText, updateStatusText } from "./updateStatus";

describe("formatMegabytes", () => {
  it.each([
    [12_345_678, "12,3 MB"],
    [1_500_000, "1,5 MB"],
    [1_234_567_890, "1.234,6 MB"],
    [2_000_000, "2,0 MB"],
    [0, "0,0 MB"],
    [49_999, "0,0 MB"],
    [50_000, "0,1 MB"],
    [999_950_000, "1.000,0 MB"],
    [1_234_567_890_123, "1.234.567,9 MB"],
  ])("%d bytes are %s", (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });
});

describe("progressText", () => {
  it.each([
    [2_000_000, null, "Lade herunter … 2,0 MB"],
    [2_000_000, 0, "Lade herunter … 2,0 MB"],
    [5_000_000, 5_000_000, "Installiere …"],
    [6_000_000, 5_000_000, "Installiere …"],
    [1_234_567, 12_345_678, "Lade herunter … 9 % von 12,3 MB"],
    [999, 1000, "Lade herunter … 99 % von 0,0 MB"],
    [0, 1_500_000, "Lade herunter … 0 % von 1,5 MB"],
  ])("%d of %j: %s", (downloaded, total, text) => {
    expect(progressText(downloaded, total)).toBe(text);
  });
});

describe("updateStatusText", () => {
  it.each([
    [{ kind: "checking" } as const, "Suche nach Updates …"],
    [{ kind: "current" } as const, "Dornak ist auf dem neuesten Stand."],
    [{ kind: "installing", version: "0.5.0", progress: null } as const, "Version 0.5.0: Starte …"],
    [
      { kind: "installing", version: "0.5.0", progress: { downloaded: 2_000_000, total: null } } as const,
      "Version 0.5.0: Lade herunter … 2,0 MB",
    ],
    [
      { kind: "installing", version: "0.5.0", progress: { downloaded: 7, total: 7 } } as const,
      "Version 0.5.0: Installiere …",
    ],
    [
      { kind: "failed", message: "Der Update-Server ist nicht erreichbar." } as const,
      "Der Update-Server ist nicht erreichbar.",
    ],
  ])("%j reads %s", (status, text) => {
    expect(updateStatusText(status)).toBe(text);
  });

  it("refuses a state it does not know", () => {
    expect(() => updateStatusText({ kind: "paused" } as never)).toThrow('Unerwarteter Fall: {"kind":"paused"}');
  });
});

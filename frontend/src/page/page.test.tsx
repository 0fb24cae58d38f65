// The window router, page start, shortcut labels and the small shared helpers.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../shell/bridge";
import { StandInBridge, installStandIn } from "../testing/standInBridge";
import { fitScale, unreachable, withErrorLog } from "./helpers";
import { shortcutLabel } from "./platform";
import { viewFor } from "./router";
import { startPage } from "./start";
import { EDITOR, FIXED_LABELS, LABEL_PREFIXES } from "./windowLabels";

const contract = JSON.parse(readFileSync(resolve(__dirname, "../../../contract/bridge.json"), "utf8"));

describe("window router", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("knows the contract's window labels, and every one but the editor has a view of its own", () => {
    expect(FIXED_LABELS).toEqual(contract.windowLabels.fixed);
    expect(LABEL_PREFIXES).toEqual(contract.windowLabels.prefixes);
    for (const label of [...FIXED_LABELS, ...LABEL_PREFIXES.map((prefix) => `${prefix}1`)]) {
      expect(viewFor(label).name === "EditorWindow", label).toBe(label === EDITOR);
    }
  });

  it.each([
    ["pin-12", "PinView", "pin"],
    ["permission", "PermissionView", "permission"],
    ["settings", "SettingsView", "settings"],
    ["thumbnail", "ThumbnailView", "thumbnail"],
    ["welcome", "WelcomeView", "welcome"],
    ["editor", "EditorWindow", "editor"],
    ["main", "EditorWindow", "main"],
    // Prefixes are tested before names, and names compare exactly.
    ["pin-welcome", "PinView", "pin-welcome"],
    ["Settings", "EditorWindow", "Settings"],
    ["settings-2", "EditorWindow", "settings"],
  ])("%s shows %s with data-view %s", (label, view, dataView) => {
    expect(viewFor(label).name).toBe(view);
    document.body.innerHTML = '<div id="root"></div>';
    // The views ask the core for their content; this stand-in answers nothing.
    vi.spyOn(console, "error").mockImplementation(() => {});
    let root: ReturnType<typeof startPage> = null;
    act(() => {
      root = startPage(document, installStandIn(label));
    });
    expect(document.documentElement.dataset.view).toBe(dataView);
    expect(document.documentElement.dataset.platform).toBe("windows");
    act(() => root!.unmount());
    vi.restoreAllMocks();
  });

  it.each([
    ["recording-bar", ".recording-bar"],
    ["recording-frame", ".recording-frame"],
  ])("%s shows its recording view", (label, selector) => {
    document.body.innerHTML = '<div id="root"></div>';
    let root: ReturnType<typeof startPage> = null;
    act(() => {
      root = startPage(document, installStandIn(label));
    });
    expect(document.documentElement.dataset.view).toBe(label);
    expect(document.querySelectorAll(selector)).toHaveLength(1);
    expect(document.querySelector("[data-pending-view]")).toBeNull();
    act(() => root!.unmount());
    setBridge(null);
  });

  // The overlay view is built: it shows itself by asking the core for its overlay.
  it.each(["overlay-1", "overlay-69733378"])("%s shows the overlay view with data-view overlay", async (label) => {
    document.body.innerHTML = '<div id="root"></div>';
    const bridge = installStandIn(label).answer("overlay_info", null);
    let root: ReturnType<typeof startPage> = null;
    await act(async () => {
      root = startPage(document, bridge);
    });
    expect(document.documentElement.dataset.view).toBe("overlay");
    expect(bridge.calls.map((c) => c.command)).toContain("overlay_info");
    expect(document.querySelectorAll("[data-pending-view]")).toHaveLength(0);
    act(() => root!.unmount());
    setBridge(null);
  });

  it("renders nothing without a root element", () => {
    document.body.innerHTML = "";
    expect(startPage(document, new StandInBridge("editor"))).toBeNull();
    expect(document.body.innerHTML).toBe("");
  });
});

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

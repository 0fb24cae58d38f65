// The window router and the page start: which view each window label shows.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EDITOR, FIXED_LABELS, LABEL_PREFIXES } from "./page/windowLabels";
import { viewFor } from "./router";
import { setBridge } from "./shell/bridge";
import { startPage } from "./start";
import { StandInBridge, installStandIn } from "./testing/standInBridge";

const contract = JSON.parse(readFileSync(resolve(__dirname, "../../contract/bridge.json"), "utf8"));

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
    act(() => root!.unmount());
    setBridge(null);
  });

  it("renders nothing without a root element", () => {
    document.body.innerHTML = "";
    expect(startPage(document, new StandInBridge("editor"))).toBeNull();
    expect(document.body.innerHTML).toBe("");
  });
});

// The thumbnail (closing on focus loss, save status, copy then close), the welcome (hot-key
// labels, buttons) and the permission window (its polling cadence and status line).
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../bridge/types";
import { defaultSettings } from "../testing/settings";
import { deferred, installStandIn, type StandInBridge } from "../testing/standInBridge";
import { PermissionView } from "./PermissionView";
import { ThumbnailView } from "./ThumbnailView";
import { WelcomeView } from "./WelcomeView";

let standIn: StandInBridge;
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const info = (id: number) => ({ id, width: 400, height: 300, scale: 1 });

describe("ThumbnailView", () => {
  beforeEach(() => {
    standIn = installStandIn("thumbnail");
    standIn.answer("current_shot", info(1)).answer("shot_png", new ArrayBuffer(4));
    for (const command of ["close_window", "edit_current", "export_shot"]) standIn.answer(command, null);
    URL.createObjectURL = () => "blob:thumb";
    URL.revokeObjectURL = () => {};
    HTMLImageElement.prototype.decode = () => Promise.resolve();
  });

  const open = async (settings: Settings | null) => {
    if (settings) standIn.answer("get_settings", settings);
    else standIn.respond("get_settings", () => new Promise(() => {}));
    render(<ThumbnailView />);
    await screen.findByAltText("Aufnahme");
    if (settings) await waitFor(() => expect(standIn.callsOf("get_settings")).toHaveLength(1));
    await act(async () => {});
  };
  const closes = () => standIn.callsOf("close_window").length;

  it.each([
    ["automatic", { ...defaultSettings(), thumbnailClosing: "automatic" as const }, 1],
    ["manual", { ...defaultSettings(), thumbnailClosing: "manual" as const }, 0],
    ["settings not arrived yet", null, 0],
  ])("losing the focus with %s closes it %d times", async (_, settings, expected) => {
    await open(settings);
    act(() => void window.dispatchEvent(new Event("blur")));
    await act(async () => {});
    expect(closes()).toBe(expected);
  });

  it("follows a change to automatic read on the next focus", async () => {
    await open(defaultSettings());
    standIn.answer("get_settings", { ...defaultSettings(), thumbnailClosing: "automatic" });
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(standIn.callsOf("get_settings")).toHaveLength(2));
    await act(async () => {});
    act(() => void window.dispatchEvent(new Event("blur")));
    await waitFor(() => expect(closes()).toBe(1));
  });

  it("shows the save each time, the error of a failed one, and clears it for a new capture", async () => {
    await open(defaultSettings());
    const status = () => screen.getByRole("status").textContent;
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(status()).toBe("Gespeichert"));
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(standIn.callsOf("export_shot")).toHaveLength(2));
    expect(status()).toBe("Gespeichert");
    expect(standIn.callsOf("export_shot").map((c) => c.payload)).toEqual([
      { id: 1, target: { kind: "save" } },
      { id: 1, target: { kind: "save" } },
    ]);
    standIn.fail("export_shot", "Ordner nicht beschreibbar: /home/ana/Bilder");
    fireEvent.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(status()).toBe("Ordner nicht beschreibbar: /home/ana/Bilder"));
    expect(closes()).toBe(0);

    act(() => standIn.emit("shot-ready", info(2)));
    await waitFor(() => expect(status()).toBe(""));
  });

  it("copies, then closes; a failed copy stays open", async () => {
    await open(defaultSettings());
    const order: string[] = [];
    standIn.respond("export_shot", (payload) => void order.push(`export ${JSON.stringify(payload)}`));
    standIn.respond("close_window", () => void order.push("close"));
    fireEvent.click(screen.getByRole("button", { name: "Kopieren" }));
    await waitFor(() => expect(order).toEqual(['export {"id":1,"target":{"kind":"copy"}}', "close"]));

    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.fail("export_shot", "Zwischenablage nicht verfügbar");
    fireEvent.click(screen.getByRole("button", { name: "Kopieren" }));
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Zwischenablage nicht verfügbar"));
    expect(order).toEqual(['export {"id":1,"target":{"kind":"copy"}}', "close"]);
  });

  it("opens the editor from the image and from Bearbeiten, and closes by its button", async () => {
    await open(defaultSettings());
    fireEvent.click(screen.getByTitle("Im Editor öffnen"));
    fireEvent.click(screen.getByRole("button", { name: "Bearbeiten" }));
    fireEvent.click(screen.getByRole("button", { name: "Schließen" }));
    await waitFor(() => expect(standIn.callsOf("edit_current")).toHaveLength(2));
    expect(closes()).toBe(1);
  });
});

describe("WelcomeView", () => {
  beforeEach(() => {
    standIn = installStandIn("welcome");
    standIn.answer("close_window", null).answer("run_action", null);
  });
  const terms = () =>
    [...document.querySelectorAll(".welcome-keys dt")].map((dt) => [dt.textContent, dt.querySelector("kbd") !== null]);

  it("shows – for every key until the settings arrive, then their labels", async () => {
    const answer = deferred<Settings>();
    standIn.respond("get_settings", () => answer.promise);
    render(<WelcomeView />);
    expect(terms()).toEqual([
      ["–", false],
      ["–", false],
      ["–", false],
    ]);
    expect([...document.querySelectorAll(".welcome-keys dd")].map((dd) => dd.textContent)).toEqual([
      "Bereich aufnehmen",
      "Vollbild aufnehmen",
      "Text oder QR-Code erkennen",
    ]);
    await act(async () => answer.resolve(defaultSettings()));
    expect(terms()).toEqual([
      ["Strg+Umschalt+2", true],
      ["Strg+Umschalt+1", true],
      ["Strg+Alt+O", true],
    ]);
  });

  it("shows – for a removed hot key", async () => {
    const settings = defaultSettings();
    settings.hotkeys.area = null;
    standIn.answer("get_settings", settings);
    render(<WelcomeView />);
    await waitFor(() => expect(terms()[1]).toEqual(["Strg+Umschalt+1", true]));
    expect(terms()[0]).toEqual(["–", false]);
  });

  it.each([
    ["Einstellungen", ["run_action settings", "close_window"]],
    ["Bereich aufnehmen", ["run_action capture-area", "close_window"]],
    ["Fertig", ["close_window"]],
  ])("%s does %j", async (name, calls) => {
    standIn.answer("get_settings", defaultSettings());
    render(<WelcomeView />);
    fireEvent.click(screen.getByRole("button", { name }));
    const seen = () =>
      standIn.calls
        .filter((c) => c.command !== "get_settings")
        .map((c) => [c.command, (c.payload as { id?: string } | undefined)?.id].filter(Boolean).join(" "));
    await waitFor(() => expect(seen()).toEqual(calls));
  });

  it("stays open when the action fails", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.answer("get_settings", defaultSettings()).fail("run_action", "Unbekannte Aktion");
    render(<WelcomeView />);
    fireEvent.click(screen.getByRole("button", { name: "Bereich aufnehmen" }));
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Unbekannte Aktion"));
    expect(standIn.callsOf("close_window")).toHaveLength(0);
  });
});

describe("PermissionView", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    standIn = installStandIn("permission");
  });
  const polls = () => standIn.callsOf("screen_access").length;
  const status = () => document.querySelector(".status")?.textContent ?? null;

  it("polls at once and then every 1.5 s, whether or not the answers came", async () => {
    standIn.respond("screen_access", () => new Promise(() => {}));
    render(<PermissionView />);
    expect(polls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1499));
    expect(polls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(polls()).toBe(2);
    await act(async () => vi.advanceTimersByTime(4500));
    expect(polls()).toBe(5);
  });

  it("shows the status line while the core reports the grant, and goes on after failures", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.answer("screen_access", "denied");
    const { unmount } = render(<PermissionView />);
    await act(async () => {});
    expect(status()).toBeNull();
    standIn.answer("screen_access", "granted");
    await act(async () => vi.advanceTimersByTime(1500));
    expect(status()).toBe("Freigabe erkannt. Bitte jetzt neu starten.");
    standIn.fail("screen_access", "Keine Verbindung");
    await act(async () => vi.advanceTimersByTime(1500));
    expect(logged).toHaveBeenCalledWith("Keine Verbindung");
    expect(status()).toBe("Freigabe erkannt. Bitte jetzt neu starten.");
    standIn.answer("screen_access", "denied");
    await act(async () => vi.advanceTimersByTime(1500));
    expect(status()).toBeNull();

    unmount();
    const before = polls();
    await act(async () => vi.advanceTimersByTime(6000));
    expect(polls()).toBe(before);
  });

  it("opens the settings and restarts by its buttons, showing no failure", async () => {
    standIn
      .answer("screen_access", "denied")
      .fail("open_screen_access_settings", "nicht da")
      .fail("restart_app", "nein");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<PermissionView />);
    fireEvent.click(screen.getByRole("button", { name: "Einstellungen öffnen" }));
    fireEvent.click(screen.getByRole("button", { name: "Neu starten" }));
    await act(async () => {});
    expect(standIn.callsOf("open_screen_access_settings")).toHaveLength(1);
    expect(standIn.callsOf("restart_app")).toHaveLength(1);
    expect(logged).not.toHaveBeenCalled();
  });
});

// The settings window: the tab from the address and the event, the whole record sent on every
// change, the problem list, the select fallbacks, the re-read on focus and the update panel.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../bridge/types";
import { defaultSettings } from "../testing/settings";
import { deferred, installStandIn, type StandInBridge } from "../testing/standInBridge";
import { SettingsView } from "./SettingsView";

let standIn: StandInBridge;

// A record that differs from the defaults where a careless save would lose something.
const stored = (): Settings => ({ ...defaultSettings(), welcomeShown: true, permissionEpoch: 1, t3Window: "" });

beforeEach(() => {
  standIn = installStandIn("settings");
  standIn.answer("get_settings", stored());
  standIn.answer("set_settings", []);
  window.history.replaceState(null, "", "/");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open(search = "") {
  window.history.replaceState(null, "", "/" + search);
  const view = render(<SettingsView />);
  await screen.findByRole("heading");
  return view;
}

const title = () => screen.getByRole("heading").textContent;
const saved = () => standIn.callsOf("set_settings").map((c) => (c.payload as { settings: Settings }).settings);
const tab = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("tabs", () => {
  it.each([
    ["", "Allgemein"],
    ["?tab=t3", "T3 Code"],
    ["?tab=advanced", "Erweitert"],
    ["?tab=foo", "Allgemein"],
    ["?tab=", "Allgemein"],
  ])("the address %j opens %s", async (search, heading) => {
    await open(search);
    expect(title()).toBe(heading);
    expect(screen.getByRole("button", { pressed: true }).textContent).toBe(heading);
  });

  it("lists the five tabs in order, and follows clicks and the settings-tab event", async () => {
    standIn.answer("plugin:app|version", "0.4.0").answer("available_update", null).answer("check_for_update", null);
    await open();
    expect(
      screen
        .getAllByRole("button", { pressed: false })
        .slice(0, 4)
        .map((b) => b.textContent),
    ).toEqual(["Tastenkürzel", "T3 Code", "Updates", "Erweitert"]);
    tab("Tastenkürzel");
    expect(title()).toBe("Tastenkürzel");
    act(() => standIn.emit("settings-tab", "updates"));
    expect(title()).toBe("Updates");
    await waitFor(() => expect(standIn.callsOf("check_for_update")).toHaveLength(1));
    act(() => standIn.emit("settings-tab", "bogus"));
    expect(title()).toBe("Allgemein");
  });

  it("renders nothing until the settings arrive, and nothing when they cannot be read", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.fail("get_settings", "Einstellungen nicht lesbar");
    const { container } = render(<SettingsView />);
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Einstellungen nicht lesbar"));
    expect(container.innerHTML).toBe("");
  });
});

describe("saving", () => {
  it.each([
    ["Kopieren", { afterCapture: { show: true, copy: true, save: false } }],
    ["Zeigen", { afterCapture: { show: false, copy: false, save: false } }],
    ["Beim Speichern auf 1× verkleinern", { downscaleOnSave: true }],
    ["Beim Anmelden starten", { launchAtLogin: true }],
    ["PNG", { saveFormat: "png" }],
  ])("switching %s sends the whole record with only that changed", async (control, changes) => {
    await open();
    fireEvent.click(screen.getByLabelText(control));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toEqual({ ...stored(), ...changes });
  });

  it("sends each keystroke of the window name", async () => {
    await open("?tab=t3");
    const field = screen.getByLabelText("Name des T3-Code-Fensters");
    expect(field.getAttribute("placeholder")).toBe("T3 Code");
    fireEvent.change(field, { target: { value: "T" } });
    fireEvent.change(field, { target: { value: "T3" } });
    await waitFor(() => expect(saved()).toHaveLength(2));
    expect(saved().map((s) => s.t3Window)).toEqual(["T", "T3"]);
    expect(saved()[1]).toEqual({ ...stored(), t3Window: "T3" });
  });

  it("sends the hot keys with one member replaced, and none after removing it", async () => {
    await open("?tab=hotkeys");
    fireEvent.click(screen.getByRole("button", { name: "Strg+Umschalt+2" }));
    fireEvent.keyDown(window, { code: "KeyA", ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toEqual({ ...stored(), hotkeys: { ...stored().hotkeys, area: "Control+Shift+KeyA" } });
    expect(screen.getByRole("button", { name: "Strg+Umschalt+A" })).toBeTruthy();

    fireEvent.click(screen.getAllByLabelText("Kürzel entfernen")[0]);
    await waitFor(() => expect(saved()).toHaveLength(2));
    expect(saved()[1].hotkeys).toEqual({ ...stored().hotkeys, area: "Control+Shift+KeyA", fullscreen: null });
  });

  it("lists the hot keys the core refused until a save reports none, and a failed save as its text with the stored value", async () => {
    await open();
    standIn.answer("set_settings", ["CmdOrCtrl+Shift+2: Die Tastenkombination ist belegt"]);
    fireEvent.click(screen.getByLabelText("Kopieren"));
    expect(
      await screen.findByText("Kürzel nicht verfügbar: CmdOrCtrl+Shift+2: Die Tastenkombination ist belegt"),
    ).toBeTruthy();

    standIn.answer("set_settings", []);
    fireEvent.click(screen.getByLabelText("Speichern"));
    await waitFor(() => expect(document.querySelector(".problems")).toBeNull());

    // A save that fails shows the core's text as it is, and the control the value that is stored.
    standIn.fail("set_settings", "Einstellungen nicht gespeichert: No space left on device (os error 28)");
    fireEvent.click(screen.getByLabelText("Zeigen"));
    expect(
      await screen.findByText("Einstellungen nicht gespeichert: No space left on device (os error 28)"),
    ).toBeTruthy();
    expect(screen.queryByText(/Kürzel nicht verfügbar/)).toBeNull();
    await waitFor(() => expect((screen.getByLabelText("Zeigen") as HTMLInputElement).checked).toBe(true));
  });

  it("takes a chosen folder and keeps the old one when the dialog is cancelled", async () => {
    await open();
    const folder = () => screen.getByRole("button", { name: "Schreibtisch" }) as HTMLButtonElement;
    standIn.answer("choose_save_folder", null);
    fireEvent.click(folder());
    await waitFor(() => expect(standIn.callsOf("choose_save_folder")).toHaveLength(1));
    expect(folder().title).toBe("Schreibtisch");
    expect(saved()).toHaveLength(0);

    standIn.answer("choose_save_folder", "/home/ana/Bilder");
    fireEvent.click(folder());
    const chosen = await screen.findByRole("button", { name: "/home/ana/Bilder" });
    expect(chosen.title).toBe("/home/ana/Bilder");
    expect(saved()[0]).toEqual({ ...stored(), saveFolder: "/home/ana/Bilder" });
  });
});

describe("selects", () => {
  it("show a value outside their set as the fallback", async () => {
    standIn.answer("get_settings", {
      ...stored(),
      areaOpens: "fenster",
      thumbnailClosing: "nie",
      captureCursor: "manchmal",
      colorFormat: "hsl",
    });
    await open();
    const value = (label: string) => (screen.getByLabelText(label) as HTMLSelectElement).value;
    expect([value("Bereich öffnet"), value("Vorschau schließen")]).toEqual(["editor", "manual"]);
    fireEvent.change(screen.getByLabelText("Vorschau schließen"), { target: { value: "automatic" } });
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0].thumbnailClosing).toBe("automatic");
    tab("Erweitert");
    expect([value("Mauszeiger"), value("Farbformat")]).toEqual(["auto", "hex"]);
  });
});

describe("reading again on focus", () => {
  it("bases the next change on the record the core has now", async () => {
    standIn.answer("get_settings", { ...stored(), launchAtLogin: true });
    await open();
    expect((screen.getByLabelText("Beim Anmelden starten") as HTMLInputElement).checked).toBe(true);

    // Switched off outside the program.
    standIn.answer("get_settings", { ...stored(), launchAtLogin: false });
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() =>
      expect((screen.getByLabelText("Beim Anmelden starten") as HTMLInputElement).checked).toBe(false),
    );
    fireEvent.click(screen.getByLabelText("Kopieren"));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0].launchAtLogin).toBe(false);
  });

  it("keeps an edit made while the read was under way", async () => {
    await open();
    const answer = deferred<Settings>();
    standIn.respond("get_settings", () => answer.promise);
    act(() => void window.dispatchEvent(new Event("focus")));
    fireEvent.click(screen.getByLabelText("Kopieren"));
    await act(async () => answer.resolve({ ...stored(), escSaves: true }));
    expect((screen.getByLabelText("Kopieren") as HTMLInputElement).checked).toBe(true);
    tab("Erweitert");
    expect((screen.getByLabelText("Bild speichern") as HTMLInputElement).checked).toBe(true);
  });
});

describe("update panel", () => {
  const status = () => document.querySelector("output")?.textContent;
  const search = () => screen.getByRole("button", { name: "Nach Updates suchen" }) as HTMLButtonElement;

  beforeEach(() => {
    standIn.answer("plugin:app|version", "0.4.0");
  });

  it("installs a remembered update at once and shows its progress", async () => {
    standIn.answer("available_update", { version: "0.5.0" });
    standIn.respond("install_update", () => new Promise(() => {}));
    await open("?tab=updates");
    await waitFor(() => expect(status()).toBe("Version 0.5.0: Starte …"));
    expect(screen.getByText("0.4.0")).toBeTruthy();
    expect(standIn.callsOf("check_for_update")).toHaveLength(0);
    expect(search().disabled).toBe(true);
    act(() => standIn.emit("update-progress", { downloaded: 2_000_000, total: null }));
    expect(status()).toBe("Version 0.5.0: Lade herunter … 2,0 MB");
    act(() => standIn.emit("update-progress", { downloaded: 3_000_000, total: 12_000_000 }));
    expect(status()).toBe("Version 0.5.0: Lade herunter … 25 % von 12,0 MB");
    act(() => standIn.emit("update-progress", { downloaded: 12_000_000, total: 12_000_000 }));
    expect(status()).toBe("Version 0.5.0: Installiere …");
  });

  it("searches without a remembered update, ignores progress then, and searches again by the button", async () => {
    standIn.answer("available_update", null).answer("check_for_update", null);
    await open("?tab=updates");
    await waitFor(() => expect(status()).toBe("Dornak ist auf dem neuesten Stand."));
    act(() => standIn.emit("update-progress", { downloaded: 1, total: 2 }));
    expect(status()).toBe("Dornak ist auf dem neuesten Stand.");

    standIn.answer("check_for_update", { version: "0.5.1" });
    standIn.fail("install_update", "Während einer Bildschirmaufnahme wird kein Update installiert.");
    fireEvent.click(search());
    await waitFor(() => expect(status()).toBe("Während einer Bildschirmaufnahme wird kein Update installiert."));
    expect(search().disabled).toBe(false);
    expect(standIn.callsOf("install_update")).toHaveLength(1);
  });

  it("shows a failed search as its text, and stays searching when the version is unknown", async () => {
    standIn.answer("available_update", null).fail("check_for_update", "Der Update-Server ist nicht erreichbar.");
    const first = await open("?tab=updates");
    await waitFor(() => expect(status()).toBe("Der Update-Server ist nicht erreichbar."));
    first.unmount();

    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.fail("plugin:app|version", "Command plugin:app|version not found");
    await open("?tab=updates");
    await waitFor(() => expect(logged).toHaveBeenCalled());
    expect(status()).toBe("Suche nach Updates …");
    expect(search().disabled).toBe(true);
  });

  it("starts over on each visit and drops what the left panel would still do", async () => {
    standIn.answer("available_update", null);
    const check = deferred<{ version: string } | null>();
    standIn.respond("check_for_update", () => check.promise);
    await open("?tab=updates");
    await waitFor(() => expect(standIn.callsOf("check_for_update")).toHaveLength(1));
    tab("Allgemein");
    expect(standIn.listenerCount("update-progress")).toBe(0);
    await act(async () => check.resolve({ version: "0.5.0" }));
    expect(standIn.callsOf("install_update")).toHaveLength(0);

    standIn.answer("check_for_update", null);
    tab("Updates");
    await waitFor(() => expect(status()).toBe("Dornak ist auf dem neuesten Stand."));
    expect(standIn.callsOf("available_update")).toHaveLength(2);
  });

  it("saves the automatic search", async () => {
    standIn.answer("available_update", null).answer("check_for_update", null);
    await open("?tab=updates");
    fireEvent.click(screen.getByLabelText("Beim Start und täglich nach Updates suchen"));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toEqual({ ...stored(), autoUpdateCheck: false });
  });
});

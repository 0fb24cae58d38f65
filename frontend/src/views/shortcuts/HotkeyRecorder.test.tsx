// The recorder's flow: the core's hot keys suspended before listening and resumed after the new
// value went out, Escape and Tab, what other handlers see, and the ways recording ends.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStandIn, type StandInBridge } from "../../testing/standInBridge";
import { HotkeyRecorder } from "./HotkeyRecorder";

let standIn: StandInBridge;
let log: string[];

beforeEach(() => {
  standIn = installStandIn("settings");
  log = [];
  standIn.respond("suspend_hotkeys", () => void log.push("suspend"));
  standIn.respond("resume_hotkeys", () => {
    log.push("resume");
    return [];
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function mount(value: string | null) {
  const onChange = vi.fn((next: string | null) => void log.push(`change ${next}`));
  const view = render(<HotkeyRecorder value={value} onChange={onChange} />);
  const main = () => view.container.querySelector<HTMLButtonElement>(".recorder button:not(.clear)")!;
  return { ...view, onChange, main };
}

const key = (code: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { code, ...init });

describe("HotkeyRecorder", () => {
  it("suspends first, ignores a lone modifier, records, and resumes after the change", async () => {
    const { main, onChange } = mount("CmdOrCtrl+Shift+2");
    expect(main().textContent).toBe("Strg+Umschalt+2");
    fireEvent.click(main());
    expect(main().textContent).toBe("Kürzel drücken …");
    expect(main().className).toBe("recording");
    expect(screen.queryByLabelText("Kürzel entfernen")).toBeNull();
    await waitFor(() => expect(log).toEqual(["suspend"]));

    expect(key("ShiftLeft", { shiftKey: true })).toBe(false);
    expect(key("KeyA")).toBe(false);
    expect(onChange).not.toHaveBeenCalled();
    expect(main().textContent).toBe("Kürzel drücken …");

    key("KeyA", { shiftKey: true, metaKey: true });
    await waitFor(() => expect(log).toEqual(["suspend", "change Shift+Super+KeyA", "resume"]));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(main().className).toBe("");
  });

  // WebKitGTK: the Windows key arrives as a key "OSLeft" of its own, and the keys pressed while it
  // is held carry no modifier flag for it.
  it.each([
    [["ShiftLeft", "KeyS"], "Shift+Super+KeyS"],
    [["F5"], "Super+F5"],
    [["ControlLeft", "KeyS"], "Control+Super+KeyS"],
  ])("records Super held as OSLeft with %j as %s", async (keys, expected) => {
    const { main, onChange } = mount(null);
    fireEvent.click(main());
    const flags = { shiftKey: keys.includes("ShiftLeft"), ctrlKey: keys.includes("ControlLeft") };
    expect(key("OSLeft")).toBe(false);
    for (const code of keys) key(code, code.endsWith("Left") ? {} : flags);
    await waitFor(() => expect(onChange).toHaveBeenCalledWith(expected));
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("forgets Super once it is released", async () => {
    const { main, onChange } = mount(null);
    fireEvent.click(main());
    key("OSRight");
    fireEvent.keyUp(window, { code: "OSRight" });
    key("KeyS", { shiftKey: true });
    await waitFor(() => expect(onChange).toHaveBeenCalledWith("Shift+KeyS"));
  });

  it("cancels on Escape, with modifiers too, and keeps the value", async () => {
    const { main, onChange } = mount("F8");
    for (const modifiers of [{}, { metaKey: true }, { ctrlKey: true, shiftKey: true }]) {
      log.length = 0;
      fireEvent.click(main());
      expect(key("Escape", modifiers)).toBe(false);
      await waitFor(() => expect(log).toEqual(["suspend", "resume"]));
      expect(main().textContent).toBe("F8");
    }
    expect(onChange).not.toHaveBeenCalled();
  });

  it("keeps Tab from moving the focus and goes on listening", () => {
    const { main, onChange } = mount(null);
    main().focus();
    fireEvent.click(main());
    expect(key("Tab")).toBe(false);
    expect(document.activeElement).toBe(main());
    expect(main().textContent).toBe("Kürzel drücken …");
    expect(onChange).not.toHaveBeenCalled();
  });

  it("takes the keys ahead of every other handler of the page", () => {
    const other = vi.fn();
    document.addEventListener("keydown", other);
    window.addEventListener("keydown", other);
    let value: string | null = null;
    const view = render(<HotkeyRecorder value={value} onChange={(next) => (value = next)} />);
    const main = () => view.container.querySelector<HTMLButtonElement>("button")!;
    fireEvent.click(main());
    fireEvent.keyDown(document.body, { code: "KeyS", ctrlKey: true });
    expect(other).not.toHaveBeenCalled();
    document.removeEventListener("keydown", other);
    window.removeEventListener("keydown", other);
    // That press was recorded; idle, the keys go their way again.
    expect(value).toBe("Control+KeyS");
    view.rerender(<HotkeyRecorder value={value} onChange={(next) => (value = next)} />);
    expect(main().textContent).toBe("Strg+S");
    const seen = vi.fn();
    window.addEventListener("keydown", seen);
    fireEvent.keyDown(document.body, { code: "KeyS", ctrlKey: true });
    expect(seen).toHaveBeenCalledTimes(1);
    window.removeEventListener("keydown", seen);
  });

  it.each([
    ["a second click", (main: HTMLButtonElement) => fireEvent.click(main)],
    ["the button losing the focus", (main: HTMLButtonElement) => fireEvent.blur(main)],
    ["the window losing the focus", () => fireEvent.blur(window)],
    [
      "the window being hidden",
      () => {
        vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
        fireEvent(document, new Event("visibilitychange"));
      },
    ],
  ])("ends on %s and resumes the hot keys", async (_, end) => {
    const { main, onChange } = mount("F8");
    fireEvent.click(main());
    await waitFor(() => expect(log).toEqual(["suspend"]));
    act(() => end(main()));
    await waitFor(() => expect(log).toEqual(["suspend", "resume"]));
    expect(main().textContent).toBe("F8");
    expect(onChange).not.toHaveBeenCalled();
  });

  it("shows Aufnehmen without a value, and its remove button sets none", () => {
    const empty = mount(null);
    expect(empty.main().textContent).toBe("Aufnehmen");
    expect(screen.queryByLabelText("Kürzel entfernen")).toBeNull();
    empty.unmount();

    const set = mount("Control+Alt+CmdOrCtrl+T");
    expect(set.main().textContent).toBe("Strg+Alt+T");
    fireEvent.click(screen.getByLabelText("Kürzel entfernen"));
    expect(set.onChange).toHaveBeenCalledWith(null);
    expect(log).toEqual(["change null"]);
  });

  it("records although suspending failed, and logs both failures", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.fail("suspend_hotkeys", "Kürzel konnten nicht gelöst werden");
    standIn.fail("resume_hotkeys", "Kein Dienst");
    const { main, onChange } = mount(null);
    fireEvent.click(main());
    key("F5");
    expect(onChange).toHaveBeenCalledWith("F5");
    await waitFor(() => expect(logged).toHaveBeenCalledTimes(2));
    expect(logged.mock.calls.flat()).toEqual(["Kürzel konnten nicht gelöst werden", "Kein Dienst"]);
  });
});

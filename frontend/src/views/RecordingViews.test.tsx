// The recording bar and frame: their two states, the buttons and Esc, and the elapsed time on
// fake timers.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStandIn, type StandInBridge } from "../testing/standInBridge";
import { formatElapsed, RecordingBarView, RecordingFrameView } from "./RecordingViews";

let standIn: StandInBridge;

const flush = () => act(async () => {});
const started = () => act(() => standIn.emit("recording-started", null));
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const actionsSent = () => standIn.callsOf("run_action").map((c) => (c.payload as { id: string }).id);
const time = () => document.querySelector(".recording-time")?.textContent;

async function mount(view: "bar" | "frame") {
  const rendered = render(view === "bar" ? <RecordingBarView /> : <RecordingFrameView />, { wrapper: StrictMode });
  await flush(); // the subscription answers asynchronously
  return rendered;
}

beforeEach(() => {
  vi.useFakeTimers();
  standIn = installStandIn("recording-bar");
  standIn.answer("run_action", null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("formatElapsed", () => {
  it.each([
    [0, "0:00"],
    [9, "0:09"],
    [59.9, "0:59"],
    [75, "1:15"],
    [3600, "60:00"],
    [3665, "61:05"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("RecordingBarView", () => {
  it("before the start offers Start, the hint and a cancel button", async () => {
    await mount("bar");
    const bar = document.querySelector(".recording-bar")!;
    expect([...bar.children].map((e) => e.className)).toEqual([
      "recording-start",
      "recording-hint",
      "recording-cancel",
    ]);
    expect(screen.getByRole("button", { name: "Start" })).toBeTruthy();
    expect(screen.getByText("Bereit")).toBeTruthy();
    const cancel = screen.getByRole("button", { name: "Abbrechen" });
    expect(cancel.getAttribute("title")).toBe("Abbrechen (Esc)");

    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    fireEvent.click(cancel);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(window, { key: "Enter" });
    await flush();
    expect(actionsSent()).toEqual(["record-area", "record-cancel", "record-cancel"]);
  });

  it("while recording shows the dot, the time and Stopp; Esc still sends the cancel", async () => {
    await mount("bar");
    started();
    const bar = document.querySelector(".recording-bar")!;
    expect([...bar.children].map((e) => e.className)).toEqual(["recording-dot", "recording-time", "recording-stop"]);
    expect(bar.querySelector(".recording-dot")!.getAttribute("aria-hidden")).toBe("true");
    expect(time()).toBe("0:00");

    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Stopp" }));
    await flush();
    expect(actionsSent()).toEqual(["record-cancel", "record-area"]);
    // The bar stays as it is until the core closes the window.
    expect(screen.getByRole("button", { name: "Stopp" })).toBeTruthy();
  });

  it("counts from the event's arrival", async () => {
    await mount("bar");
    await advance(5000); // time before the start does not count
    started();
    await advance(999);
    expect(time()).toBe("0:00");
    await advance(1);
    expect(time()).toBe("0:01");
    await advance(74_000);
    expect(time()).toBe("1:15");
    await advance(3590_000);
    expect(time()).toBe("61:05");
  });

  it("a second start restarts the count within one tick", async () => {
    await mount("bar");
    started();
    await advance(42_000);
    expect(time()).toBe("0:42");
    started();
    await advance(250);
    expect(time()).toBe("0:00");
  });

  it("leaves the bar unchanged and logs when the core refuses", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.fail("run_action", "Aufnahme läuft nicht");
    await mount("bar");
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await flush();
    expect(logged).toHaveBeenCalledWith("Aufnahme läuft nicht");
    expect(screen.getByRole("button", { name: "Start" })).toBeTruthy();
  });

  it("lets go of the event, the keys and the timer when it goes", async () => {
    const { unmount } = await mount("bar");
    started();
    expect(standIn.listenerCount("recording-started")).toBe(1);
    unmount();
    expect(standIn.listenerCount("recording-started")).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(actionsSent()).toEqual([]);
  });
});

describe("RecordingFrameView", () => {
  it("turns running at the start", async () => {
    await mount("frame");
    const frame = document.querySelector(".recording-frame")!;
    expect(frame.classList.contains("running")).toBe(false);
    started();
    expect(frame.classList.contains("running")).toBe(true);
  });
});

// The editor's capture pixels: taken from the core's shared memory into a canvas, given up once
// the window has been hidden for the hold, and taken again when it is shown or a command needs them.
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShotInfo } from "../../bridge/types";
import { loadShotPixels } from "../../page/hooks";
import { HIDDEN_HOLD_MS, useCapture } from "./useCapture";

const INFO: ShotInfo = { id: 7, width: 4, height: 2, scale: 2 };
const PIXELS_KEY = Symbol.for("dornak.pixels");

let fetches: number[];
let drawn: ImageData[];

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { value: hidden, configurable: true });
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
}

beforeEach(() => {
  fetches = [];
  drawn = [];
  // The web process extension's road, and a canvas that records what is drawn into it (jsdom has none).
  (globalThis as Record<symbol, unknown>)[PIXELS_KEY] = (id: number) => {
    fetches.push(id);
    return Promise.resolve({ width: 4, height: 2, data: new Uint8ClampedArray(4 * 2 * 4).fill(id) });
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => ({ putImageData: (data: ImageData) => void drawn.push(data) }) as unknown as CanvasRenderingContext2D,
  );
  vi.stubGlobal(
    "ImageData",
    class {
      constructor(
        readonly data: Uint8ClampedArray,
        readonly width: number,
        readonly height: number,
      ) {}
    },
  );
  setHidden(false);
});

afterEach(() => {
  delete (globalThis as Record<symbol, unknown>)[PIXELS_KEY];
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("loadShotPixels", () => {
  it("draws the shot's pixels from shared memory into a canvas of their size", async () => {
    const shot = await loadShotPixels(INFO);
    expect(fetches).toEqual([7]);
    expect([shot.image.width, shot.image.height]).toEqual([4, 2]);
    expect(drawn).toHaveLength(1);
    expect(drawn[0]!.data[0]).toBe(7);
  });
});

describe("useCapture", () => {
  it("gives the pixels up once the window was hidden for the hold, and takes them again when shown", async () => {
    vi.useFakeTimers();
    const shot = await loadShotPixels(INFO);
    const { result } = renderHook(() => useCapture(shot));
    expect(result.current.image).toBe(shot.image);

    setHidden(true);
    act(() => void vi.advanceTimersByTime(HIDDEN_HOLD_MS - 1));
    setHidden(false);
    setHidden(true);
    act(() => void vi.advanceTimersByTime(HIDDEN_HOLD_MS - 1));
    // Shown in between: the hold starts again.
    expect(result.current.image).toBe(shot.image);
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current.image).toBeNull();
    expect([shot.image.width, shot.image.height]).toEqual([0, 0]);

    setHidden(false);
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    expect(fetches).toEqual([7, 7]);
    expect(result.current.image).not.toBeNull();
    expect(result.current.image!.width).toBe(4);
  });

  it("takes them again once for the commands that need them while they are given up", async () => {
    vi.useFakeTimers();
    const shot = await loadShotPixels(INFO);
    const { result } = renderHook(() => useCapture(shot));
    setHidden(true);
    act(() => void vi.advanceTimersByTime(HIDDEN_HOLD_MS));
    expect(result.current.image).toBeNull();
    let images: HTMLCanvasElement[] = [];
    await act(async () => {
      images = await Promise.all([result.current.ready(), result.current.ready()]);
    });
    expect(fetches).toEqual([7, 7]);
    expect(images[0]).toBe(images[1]);
    expect(result.current.image).toBe(images[0]);
  });
});

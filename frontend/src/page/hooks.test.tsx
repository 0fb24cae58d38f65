// The shot hook under overlapping loads, unmounting and failures; the settings and stage hooks.
import { act, renderHook, waitFor } from "@testing-library/react";
import { StrictMode, useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pinShot } from "../bridge/commands";
import type { ShotInfo } from "../bridge/types";
import { defaultSettings } from "../testing/settings";
import { deferred, installStandIn, type Deferred, type StandInBridge } from "../testing/standInBridge";
import { useSettings, useShot, useStageSize } from "./hooks";

const info = (id: number): ShotInfo => ({ id, width: 40, height: 30, scale: 2 });

let standIn: StandInBridge;
// The PNG of shot n is n bytes long, so the object URL "blob:n" tells which shot it holds.
let pngs: Map<number, Deferred<ArrayBuffer>>;
let revoked: string[];

const png = (id: number) => {
  const d = pngs.get(id) ?? deferred<ArrayBuffer>();
  pngs.set(id, d);
  return d;
};
const finish = (id: number) => act(async () => png(id).resolve(new ArrayBuffer(id)));
const strict = { wrapper: StrictMode };

beforeEach(() => {
  standIn = installStandIn();
  pngs = new Map();
  revoked = [];
  standIn.respond("shot_png", (payload) => png((payload as { id: number }).id).promise);
  URL.createObjectURL = (blob: Blob) => `blob:${blob.size}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
  HTMLImageElement.prototype.decode = () => Promise.resolve();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("useShot", () => {
  // The first load is the current shot; each further one a "shot-ready" after it.
  it.each([
    { name: "first fetch, then an announcement", loads: [1, 2], finishes: [1, 2], shown: 2 },
    { name: "an announcement overtaking the first fetch", loads: [1, 2], finishes: [2, 1], shown: 2 },
    { name: "two announcements finishing in reverse", loads: [1, 2, 3], finishes: [1, 3, 2], shown: 3 },
    { name: "an older announcement finishing last", loads: [1, 2, 3], finishes: [3, 1, 2], shown: 3 },
  ])("shows the shot started last: $name", async ({ loads, finishes, shown }) => {
    standIn.answer("current_shot", info(loads[0]));
    const { result } = renderHook(() => useShot(), strict);
    await waitFor(() => expect(standIn.callsOf("shot_png")).toHaveLength(1));
    for (const id of loads.slice(1)) act(() => standIn.emit("shot-ready", info(id)));

    for (const id of finishes) await finish(id);

    expect(result.current?.info).toEqual(info(shown));
    expect(result.current?.image.src).toBe(`blob:${shown}`);
    expect(revoked.sort()).toEqual(loads.filter((id) => id !== shown).map((id) => `blob:${id}`));
  });

  it("replaces the shown shot whatever its id, and releases the old one", async () => {
    standIn.answer("current_shot", info(5));
    const { result } = renderHook(() => useShot(), strict);
    await waitFor(() => expect(standIn.callsOf("shot_png")).toHaveLength(1));
    await finish(5);
    act(() => standIn.emit("shot-ready", info(3)));
    await finish(3);
    expect(result.current?.info.id).toBe(3);
    expect(revoked).toEqual(["blob:5"]);
  });

  it("lets go of the shown shot only once the next one is shown", async () => {
    standIn.answer("current_shot", info(5));
    const { result } = renderHook(() => useShot(), strict);
    await waitFor(() => expect(standIn.callsOf("shot_png")).toHaveLength(1));
    await finish(5);
    act(() => standIn.emit("shot-ready", info(3)));
    // Shot 3 is loaded but not rendered yet: the view of shot 5 still takes keys.
    png(3).resolve(new ArrayBuffer(3));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(result.current?.info.id).toBe(5);
    expect(revoked).toEqual([]);
    await waitFor(() => expect(result.current?.info.id).toBe(3));
    expect(revoked).toEqual(["blob:5"]);
  });

  it("releases a shot that finishes loading after unmount and publishes nothing", async () => {
    standIn.answer("current_shot", info(4));
    const { result, unmount } = renderHook(() => useShot(), strict);
    await waitFor(() => expect(standIn.callsOf("shot_png")).toHaveLength(1));
    unmount();
    expect(standIn.listenerCount("shot-ready")).toBe(0);
    await finish(4);
    expect(result.current).toBeNull();
    expect(revoked).toEqual(["blob:4"]);
  });

  it("releases the held shot and unsubscribes on unmount", async () => {
    standIn.answer("current_shot", info(2));
    const { result, unmount } = renderHook(() => useShot(), strict);
    await waitFor(() => expect(standIn.callsOf("shot_png")).toHaveLength(1));
    await finish(2);
    expect(result.current?.info.id).toBe(2);
    unmount();
    expect(revoked).toEqual(["blob:2"]);
    expect(standIn.listenerCount("shot-ready")).toBe(0);
  });

  it("with a loader loads once and does not follow announcements", async () => {
    standIn.answer("pin_shot", info(12));
    const { result } = renderHook(() => useShot(pinShot));
    await waitFor(() => expect(standIn.callsOf("shot_png")).toHaveLength(1));
    await finish(12);
    act(() => standIn.emit("shot-ready", info(13)));
    expect(result.current?.info.id).toBe(12);
    expect(standIn.callsOf("pin_shot")).toHaveLength(1);
    expect(standIn.listenerCount("shot-ready")).toBe(0);
    expect(standIn.callsOf("current_shot")).toHaveLength(0);
  });

  it("keeps what it shows when a load fails, and logs a failed first fetch", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.fail("current_shot", "Keine Verbindung");
    const { result } = renderHook(() => useShot(), strict);
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Keine Verbindung"));
    expect(result.current).toBeNull();

    act(() => standIn.emit("shot-ready", info(6)));
    await finish(6);
    act(() => standIn.emit("shot-ready", info(7)));
    await act(async () => png(7).reject("Bild 7 ist nicht mehr vorhanden"));
    expect(result.current?.info.id).toBe(6);
  });

  it("shows nothing when there is no current shot", async () => {
    standIn.answer("current_shot", null);
    const { result } = renderHook(() => useShot(), strict);
    await waitFor(() => expect(standIn.callsOf("current_shot")).toHaveLength(1));
    expect(standIn.callsOf("shot_png")).toHaveLength(0);
    expect(result.current).toBeNull();
  });
});

describe("useSettings", () => {
  it("reads on mount and on every focus, keeping the last value when a read fails", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const first = defaultSettings();
    const second = { ...defaultSettings(), alwaysOnTop: true };
    standIn.answer("get_settings", first);
    const { result, unmount } = renderHook(() => useSettings(), strict);
    await waitFor(() => expect(result.current).toEqual(first));

    standIn.answer("get_settings", second);
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(result.current).toEqual(second));

    standIn.fail("get_settings", "Kaputt");
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Kaputt"));
    expect(result.current).toEqual(second);

    unmount();
    const reads = standIn.callsOf("get_settings").length;
    window.dispatchEvent(new Event("focus"));
    expect(standIn.callsOf("get_settings")).toHaveLength(reads);
  });
});

describe("useStageSize", () => {
  it("publishes the observed content size and disconnects on unmount", () => {
    let observed: ResizeObserverCallback | null = null;
    const disconnect = vi.fn();
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: ResizeObserverCallback) {
          observed = callback;
        }
        observe() {}
        disconnect = disconnect;
      },
    );
    const element = document.createElement("div");
    const { result, unmount } = renderHook(() => {
      const ref = useRef<Element | null>(element);
      return useStageSize(ref);
    });
    expect(result.current).toEqual({ width: 0, height: 0 });
    act(() => observed!([{ contentRect: { width: 640, height: 480 } } as ResizeObserverEntry], {} as ResizeObserver));
    expect(result.current).toEqual({ width: 640, height: 480 });
    unmount();
    expect(disconnect).toHaveBeenCalled();
    vi.unstubAllGlobals();
  });
});

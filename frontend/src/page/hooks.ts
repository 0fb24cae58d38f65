// The hooks the views share: an event of the core, the shot image, the settings, the size of an
// element.
import { useEffect, useEffectEvent, useState, type RefObject } from "react";
import { currentShot, getSettings, onShotReady, shotPng } from "../bridge/commands";
import type { Settings, ShotInfo } from "../bridge/types";
import type { Unlisten } from "../shell/bridge";
import type { Size } from "./helpers";

// A capture ready to be drawn. The hook that made it owns the object URL of `image`. `png` holds
// the bytes as "shot_png" delivered them, for exports at full resolution (reading them back from
// the object URL would be a request the page's policy does not allow).
export interface LoadedShot {
  image: HTMLImageElement;
  info: ShotInfo;
  png: Blob;
}

// Fetches the shot's PNG and waits until the image is decoded. The caller releases the object URL.
export async function loadShotImage(info: ShotInfo): Promise<LoadedShot> {
  const blob = await shotPng(info.id);
  const url = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return { image, info, png: blob };
  } catch (error) {
    URL.revokeObjectURL(url);
    throw error;
  }
}

// Subscribes to an event of the core for as long as the component is mounted. `subscribe` is one
// of the wrappers (onShotReady …) or another function that must not change between renders; the
// handler may, and always sees the latest render. A subscription that resolves after the unmount
// is released at once; a failing one is written to the console.
export function useBridgeEvent<A extends unknown[]>(
  subscribe: (handler: (...args: A) => void) => Promise<Unlisten>,
  handler: (...args: A) => void,
): void {
  const onEvent = useEffectEvent(handler);
  useEffect(() => {
    let alive = true;
    let unlisten: Unlisten | null = null;
    // Async, so that a subscription that throws is logged like one that rejects.
    (async () => subscribe((...args) => onEvent(...args)))().then(
      (stop) => {
        if (alive) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error(error),
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [subscribe]);
}

function release(shot: LoadedShot): void {
  URL.revokeObjectURL(shot.image.src);
}

// The image a window shows. Without a loader it follows the current shot and every "shot-ready";
// with one (the pin window's) it loads once. The loader must be a stable function such as
// `pinShot`: a new one starts over.
//
// Loads can overlap (the first fetch and an announced shot, or two announcements in a row). Each
// load is numbered when it starts, and a load that finishes after a later-started one has been
// taken is dropped, so an older capture never replaces a newer one.
export function useShot(loader?: () => Promise<ShotInfo | null>): LoadedShot | null {
  const [shot, setShot] = useState<LoadedShot | null>(null);

  useEffect(() => {
    let alive = true;
    let held: LoadedShot | null = null;
    let heldOrder = 0;
    let started = 0;
    let unlisten: Unlisten | null = null;

    const take = (order: number, loaded: LoadedShot) => {
      if (!alive || order < heldOrder) {
        release(loaded);
        return;
      }
      if (held) release(held);
      held = loaded;
      heldOrder = order;
      setShot(loaded);
    };

    const run = async () => {
      if (!loader) {
        try {
          const stop = await onShotReady((info) => {
            const order = ++started;
            loadShotImage(info).then(
              (loaded) => take(order, loaded),
              () => {},
            );
          });
          if (alive) unlisten = stop;
          else stop();
        } catch (error) {
          console.error(error);
        }
      }
      if (!alive) return;
      const order = ++started;
      try {
        const info = await (loader ?? currentShot)();
        if (info) take(order, await loadShotImage(info));
      } catch (error) {
        console.error(error);
      }
    };
    void run();

    return () => {
      alive = false;
      unlisten?.();
      unlisten = null;
      if (held) release(held);
      held = null;
    };
  }, [loader]);

  return shot;
}

// The settings record, null until the first answer; read again whenever the window gets focus.
export function useSettings(): Settings | null {
  const [settings, setSettings] = useState<Settings | null>(null);

  useEffect(() => {
    let alive = true;
    const read = () => {
      getSettings().then(
        (value) => {
          if (alive) setSettings(value);
        },
        (error: unknown) => console.error(error),
      );
    };
    read();
    window.addEventListener("focus", read);
    return () => {
      alive = false;
      window.removeEventListener("focus", read);
    };
  }, []);

  return settings;
}

// The content-box size of an element in CSS pixels; 0 × 0 until first measured.
export function useStageSize(ref: RefObject<Element | null>): Size {
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const observer = new ResizeObserver((entries) => {
      const rect = entries[entries.length - 1]?.contentRect;
      if (rect) setSize({ width: rect.width, height: rect.height });
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);

  return size;
}

// The hooks the views share: an event of the core, the shot image, the settings, the size of an
// element.
import { useEffect, useEffectEvent, useRef, useState, type RefObject } from "react";
import { currentShot, getSettings, onShotReady, shotPng } from "../bridge/commands";
import type { Settings, ShotInfo } from "../bridge/types";
import type { Unlisten } from "../shell/bridge";
import { sharedPixels } from "../shell/pixels";
import { traceMark } from "../shell/trace";
import type { Size } from "./helpers";

// A capture ready to be drawn: an image element whose source is an object URL of the shot's PNG,
// or a canvas holding its pixels (`loadShotPixels`). The hook that made it releases it.
export interface LoadedShot<Image extends HTMLImageElement | HTMLCanvasElement = HTMLImageElement> {
  image: Image;
  info: ShotInfo;
}

export type ShotLoader<Image extends HTMLImageElement | HTMLCanvasElement> = (
  info: ShotInfo,
) => Promise<LoadedShot<Image>>;

// Fetches the shot's PNG and waits until the image is decoded. The caller releases the object URL.
export async function loadShotImage(info: ShotInfo): Promise<LoadedShot<HTMLImageElement>> {
  const blob = await shotPng(info.id);
  const url = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return { image, info };
  } catch (error) {
    URL.revokeObjectURL(url);
    throw error;
  }
}

// The shot's pixels in a canvas of its own, read often (the editor samples its colours), taken
// from the core's shared memory where the page has that road: no PNG is encoded, carried or
// decoded. Elsewhere the PNG, decoded and drawn.
export async function loadShotPixels(info: ShotInfo): Promise<LoadedShot<HTMLCanvasElement>> {
  traceMark("page-shot-load");
  const shared = sharedPixels(info.id);
  const canvas = document.createElement("canvas");
  const draw = (width: number, height: number, paint: (context: CanvasRenderingContext2D) => void) => {
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (context === null) throw new Error("Zeichenfläche nicht verfügbar");
    paint(context);
  };
  if (shared !== null) {
    const pixels = await shared;
    traceMark("page-shot-pixels");
    draw(pixels.width, pixels.height, (context) =>
      context.putImageData(new ImageData(pixels.data, pixels.width, pixels.height), 0, 0),
    );
  } else {
    const loaded = await loadShotImage(info);
    try {
      draw(loaded.image.naturalWidth, loaded.image.naturalHeight, (context) => context.drawImage(loaded.image, 0, 0));
    } finally {
      release(loaded);
    }
  }
  traceMark("page-shot-drawn");
  return { image: canvas, info };
}

// Lets go of what a loaded shot holds: an image's object URL, a canvas's pixels.
export function release(shot: LoadedShot<HTMLImageElement | HTMLCanvasElement>): void {
  if (shot.image instanceof HTMLCanvasElement) {
    shot.image.width = 0;
    shot.image.height = 0;
  } else {
    URL.revokeObjectURL(shot.image.src);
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

// The image a window shows. Without a loader it follows the current shot and every "shot-ready";
// with one (the pin window's) it loads once. The loader must be a stable function such as
// `pinShot`: a new one starts over. `load` makes the image (the PNG by default, `loadShotPixels`
// for a canvas of the pixels).
//
// Loads can overlap (the first fetch and an announced shot, or two announcements in a row). Each
// load is numbered when it starts, and a load that finishes after a later-started one has been
// taken is dropped, so an older capture never replaces a newer one.
export function useShot(loader?: () => Promise<ShotInfo | null>): LoadedShot<HTMLImageElement> | null;
export function useShot<Image extends HTMLImageElement | HTMLCanvasElement>(
  loader: (() => Promise<ShotInfo | null>) | undefined,
  load: ShotLoader<Image>,
): LoadedShot<Image> | null;
export function useShot(
  loader?: () => Promise<ShotInfo | null>,
  load: ShotLoader<HTMLImageElement | HTMLCanvasElement> = loadShotImage,
): LoadedShot<HTMLImageElement | HTMLCanvasElement> | null {
  const [shot, setShot] = useState<LoadedShot<HTMLImageElement | HTMLCanvasElement> | null>(null);
  // The shot that the window shows: until the next one is shown, its view still takes keys and
  // commands that use its pixels.
  const shown = useRef<LoadedShot<HTMLImageElement | HTMLCanvasElement> | null>(null);
  useEffect(() => {
    shown.current = shot;
    if (shot === null) return;
    return () => release(shot);
  }, [shot]);

  useEffect(() => {
    let alive = true;
    // The last shot handed to the state; it may not be shown yet.
    let held: LoadedShot<HTMLImageElement | HTMLCanvasElement> | null = null;
    let heldOrder = 0;
    let started = 0;
    let unlisten: Unlisten | null = null;

    const take = (order: number, loaded: LoadedShot<HTMLImageElement | HTMLCanvasElement>) => {
      if (!alive || order < heldOrder) {
        release(loaded);
        return;
      }
      // One that was never shown goes now; the shown one once the next is shown.
      if (held && held !== shown.current) release(held);
      held = loaded;
      heldOrder = order;
      setShot(loaded);
    };

    const run = async () => {
      if (!loader) {
        try {
          const stop = await onShotReady((info) => {
            const order = ++started;
            load(info).then(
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
        if (info) take(order, await load(info));
      } catch (error) {
        console.error(error);
      }
    };
    void run();

    return () => {
      alive = false;
      unlisten?.();
      unlisten = null;
      if (held && held !== shown.current) release(held);
      held = null;
    };
  }, [loader, load]);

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

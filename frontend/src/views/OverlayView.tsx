// The selection overlay of one display: loads the frozen image, tells the core it is ready, and
// answers exactly once with the user's selection.
//
// The frozen image comes from shared memory where the shell offers that road (shell/pixels.ts),
// else as the PNG of "shot_png"; either way it is complete before "overlay_ready".
//
// The core keeps an overlay window loaded and hidden between captures and arms it for each one
// with the event "overlay-arm" ({label, shotId}; shotId null when the capture is over). Every
// arming starts the view afresh, as a newly opened window would: ask for the overlay, fetch and
// decode its image, report ready, answer once.
import { useEffect, useRef, useState } from "react";
import { overlayFinish, overlayInfo, overlayReady, shotPng } from "../bridge/commands";
import type { OverlayInfo, Selection } from "../bridge/types";
import { useBridgeEvent } from "../page/hooks";
import { bridge } from "../shell/bridge";
import { sharedPixels, type SharedPixels } from "../shell/pixels";
import { traceMark } from "../shell/trace";
import { OverlaySurface, type FrozenImage } from "./overlay/OverlaySurface";
import "./overlay/overlay.css";

export const OVERLAY_ARM_EVENT = "overlay-arm";

const listenArming = (handler: (payload: unknown) => void) => bridge().listen(OVERLAY_ARM_EVENT, handler);

interface Armed {
  label: string;
  shotId: number | null;
}

interface Loaded {
  info: OverlayInfo;
  image: FrozenImage;
}

// One canvas per page, kept between captures: a fresh 60 MB canvas (a 5K display) costs more to
// set up than drawing into the one there is.
let frozenCanvas: HTMLCanvasElement | null = null;

function drawPixels(pixels: SharedPixels): HTMLCanvasElement {
  frozenCanvas ??= document.createElement("canvas");
  const canvas = frozenCanvas;
  if (canvas.width !== pixels.width || canvas.height !== pixels.height) {
    canvas.width = pixels.width;
    canvas.height = pixels.height;
  }
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("Keine Zeichenfläche für das eingefrorene Bild");
  context.putImageData(new ImageData(pixels.data, pixels.width, pixels.height), 0, 0);
  return canvas;
}

interface Run {
  serial: number;
  active: boolean;
}

export function OverlayView() {
  const [run, setRun] = useState<Run>({ serial: 0, active: true });
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  // The frozen image this run loads or shows (none before "overlay_info" answered), whether its
  // surface is up, and whether this run has answered.
  const shotRef = useRef<number | null>(null);
  const shownRef = useRef(false);
  const finishedRef = useRef(false);

  // Nothing is answered before the surface is up: a page that failed to load stays silent.
  const finish = (selection: Selection) => {
    if (finishedRef.current || !shownRef.current) return;
    finishedRef.current = true;
    overlayFinish(selection).catch((error: unknown) => console.error(error));
  };
  const finishRef = useRef(finish);
  finishRef.current = finish;

  useBridgeEvent(listenArming, (payload) => {
    const armed = payload as Armed | null;
    if (!armed || armed.label !== bridge().label()) return;
    // An arming for the image this run already has (the page's first load raced it) is no news.
    if (armed.shotId !== null && armed.shotId === shotRef.current) return;
    if (armed.shotId !== null) traceMark("page-arm");
    setRun((previous) => ({ serial: previous.serial + 1, active: armed.shotId !== null }));
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // Taken, not left to the web view: a key the page leaves is handed back to the window, which
      // is being hidden by then, and the web view would then swallow the first key of the next
      // capture.
      event.preventDefault();
      finishRef.current({ kind: "cancel" });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    let alive = true;
    let url: string | null = null;
    let image: HTMLImageElement | null = null;
    shotRef.current = null;
    shownRef.current = false;
    finishedRef.current = false;
    setLoaded(null);
    if (!run.active) return;
    const start = async () => {
      const info = await overlayInfo();
      if (!alive || !info) return;
      traceMark("page-info");
      shotRef.current = info.display.shotId;
      const shared = sharedPixels(info.display.shotId);
      if (shared) {
        const pixels = await shared;
        if (!alive) return;
        traceMark("page-bytes");
        const canvas = drawPixels(pixels);
        traceMark("page-decoded");
        setLoaded({ info, image: canvas });
        return;
      }
      const blob = await shotPng(info.display.shotId);
      if (!alive) return;
      traceMark("page-bytes");
      url = URL.createObjectURL(blob);
      image = new Image();
      image.src = url;
      await image.decode();
      traceMark("page-decoded");
      if (alive) setLoaded({ info, image });
    };
    start().catch((error: unknown) => console.error(error));
    return () => {
      alive = false;
      // The decoded frozen image is large (60 MB at 5K): let it go now, not at the next collection.
      if (image) image.removeAttribute("src");
      if (url) URL.revokeObjectURL(url);
    };
  }, [run]);

  // Ready once the surface with its decoded image is in the page, so that the first frame the
  // user sees is complete.
  useEffect(() => {
    if (!loaded) return;
    shownRef.current = true;
    traceMark("page-ready");
    overlayReady().catch((error: unknown) => console.error(error));
  }, [loaded]);

  if (!loaded) return null;
  return <OverlaySurface key={run.serial} info={loaded.info} image={loaded.image} onFinish={finish} />;
}

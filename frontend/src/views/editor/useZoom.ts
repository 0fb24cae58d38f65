// The editor's zoom: "fit" or a number (1 = 100 %), the zoom in effect and the view scale (screen
// pixels per image pixel), and the wheel zoom of the stage. Fitting follows the stage and the
// crop; a step from "fit" starts from the fitted value.
import { useCallback, useEffect, useEffectEvent, useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { Box } from "../../editor/model";
import { fitScale, type Size } from "../../page/helpers";
import type { Zoom } from "./commands";
import { clampZoom, wheelFactor, ZOOM_MIN } from "./rules";

// The canvas wrapper's margin on every side.
const STAGE_MARGIN = 32;

export interface ZoomState {
  zoom: Zoom;
  // The zoom in effect and the view scale, as rendered.
  effective: number;
  viewScale: number;
  setZoom(zoom: Zoom): void;
  // The zoom in effect now, also between a change and its render (wheel events come in bursts).
  current(): number;
}

export function useZoom(crop: Box, scale: number, stage: Size): ZoomState {
  const [zoom, setShown] = useState<Zoom>("fit");
  const fit = fitScale(
    { width: crop.width / scale, height: crop.height / scale },
    { width: stage.width - 2 * STAGE_MARGIN, height: stage.height - 2 * STAGE_MARGIN },
  );
  // The fit never enlarges, so a capture that fits is shown at 100 % whatever the setting for the
  // actual size says. A stage too small to measure still shows the smallest zoom.
  const fitted = Math.max(ZOOM_MIN, fit);
  const effective = zoom === "fit" ? fitted : zoom;

  const chosen = useRef<Zoom>("fit");
  const fittedNow = useRef(fitted);
  useLayoutEffect(() => {
    fittedNow.current = fitted;
  }, [fitted]);

  const setZoom = useCallback((next: Zoom) => {
    chosen.current = next;
    setShown(next);
  }, []);
  const current = useCallback(() => (chosen.current === "fit" ? fittedNow.current : chosen.current), []);
  return { zoom, effective, viewScale: effective / scale, setZoom, current };
}

// Ctrl or Command with the wheel over the stage zooms; without them the wheel scrolls the stage.
export function useWheelZoom(stageRef: RefObject<HTMLElement | null>, zoom: ZoomState): void {
  const onWheel = useEffectEvent((event: WheelEvent) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    zoom.setZoom(clampZoom(zoom.current() * wheelFactor(event)));
  });
  useEffect(() => {
    const stage = stageRef.current;
    if (stage === null) return;
    const wheel = (event: WheelEvent) => onWheel(event);
    // Not passive: the page's own zoom and scrolling are prevented.
    stage.addEventListener("wheel", wheel, { passive: false });
    return () => stage.removeEventListener("wheel", wheel);
  }, [stageRef]);
}

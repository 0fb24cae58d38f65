// Moving a window by dragging its content: the pin's image, the thumbnail's bar.
//
// The drag is handed to the shell ("start_dragging") only once the pointer has moved a few pixels
// with the primary button still held. A press alone starts nothing, so a double click still
// reaches the page; and a press whose release the page has already seen (or that the page sees
// moving with no button down) never starts a drag, which would leave the window stuck to the
// pointer.
import type { PointerEvent as ReactPointerEvent } from "react";
import { startDragging } from "../bridge/commands";

// How far the pointer moves, in CSS pixels, before the window follows it.
export const DRAG_THRESHOLD = 4;

const PRIMARY_BUTTON = 1;

export interface DragHandlers {
  onPointerDown(event: ReactPointerEvent<Element>): void;
  onPointerMove(event: ReactPointerEvent<Element>): void;
  onPointerUp(event: ReactPointerEvent<Element>): void;
  onPointerCancel(event: ReactPointerEvent<Element>): void;
  onLostPointerCapture(event: ReactPointerEvent<Element>): void;
}

// Handlers for the element that moves the window. `accepts` decides whether a press on the
// element may begin a drag (e.g. not one on a button inside it).
export function windowDragHandlers(accepts: (event: ReactPointerEvent<Element>) => boolean = () => true): DragHandlers {
  let pressed: { id: number; x: number; y: number } | null = null;
  const reset = () => {
    pressed = null;
  };
  return {
    onPointerDown(event) {
      if (event.button !== 0 || !accepts(event)) return;
      pressed = { id: event.pointerId, x: event.screenX, y: event.screenY };
      event.currentTarget.setPointerCapture?.(event.pointerId);
    },
    onPointerMove(event) {
      if (pressed === null || event.pointerId !== pressed.id) return;
      if ((event.buttons & PRIMARY_BUTTON) === 0) {
        // Released where the page did not see it.
        reset();
        return;
      }
      if (Math.hypot(event.screenX - pressed.x, event.screenY - pressed.y) < DRAG_THRESHOLD) return;
      reset();
      event.currentTarget.releasePointerCapture?.(event.pointerId);
      startDragging().catch((error: unknown) => console.error(error));
    },
    onPointerUp: reset,
    onPointerCancel: reset,
    onLostPointerCapture: reset,
  };
}

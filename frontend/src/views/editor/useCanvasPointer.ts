// The pointer on the canvas: presses, movements and releases turned into image pixels and run
// through the gestures of the editor model, and the capture's colour under the pointer.
import {
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from "react";
import type { ColorSample } from "../../editor/color";
import { pointerDown, pointerMove, pointerUp, type Gesture } from "../../editor/gesture";
import type { TextBounds } from "../../editor/geometry";
import type { Point } from "../../editor/model";
import type { PixelReader } from "../../editor/render";
import type { EditorStore } from "./useEditorState";

export interface CanvasPointer {
  cursorColor: ColorSample | null;
  // The colour now, also between a movement and its render.
  currentColor(): ColorSample | null;
  handlers: {
    onPointerDown(event: ReactPointerEvent<HTMLCanvasElement>): void;
    onPointerMove(event: ReactPointerEvent<HTMLCanvasElement>): void;
    onPointerUp(): void;
    onPointerCancel(): void;
    onPointerLeave(event: ReactPointerEvent<HTMLCanvasElement>): void;
    onPointerEnter(event: ReactPointerEvent<HTMLCanvasElement>): void;
    onMouseDown(event: ReactMouseEvent<HTMLCanvasElement>): void;
  };
}

function sameColor(a: ColorSample | null, b: ColorSample | null): boolean {
  return a === b || (a !== null && b !== null && a.r === b.r && a.g === b.g && a.b === b.b);
}

export function useCanvasPointer(
  canvasRef: RefObject<HTMLCanvasElement | null>,
  store: EditorStore,
  {
    viewScale,
    textBounds,
    reader,
    finishText,
  }: {
    viewScale: number;
    textBounds: TextBounds;
    reader: PixelReader;
    finishText: () => void;
  },
): CanvasPointer {
  const { current, dispatch } = store;
  const [cursorColor, setCursorColor] = useState<ColorSample | null>(null);
  const color = useRef<ColorSample | null>(null);
  // Outside the rendered state: the handlers read and replace it synchronously.
  const gesture = useRef<Gesture | null>(null);

  const setColor = (next: ColorSample | null) => {
    if (sameColor(color.current, next)) return;
    color.current = next;
    setCursorColor(next);
  };

  // Position in image pixels of the crop shown.
  const imagePoint = (event: { clientX: number; clientY: number }): Point => {
    const canvas = canvasRef.current!;
    const rect = canvas.getBoundingClientRect();
    const crop = current().doc.crop;
    return {
      x: crop.x + ((event.clientX - rect.left) * canvas.width) / rect.width,
      y: crop.y + ((event.clientY - rect.top) * canvas.height) / rect.height,
    };
  };

  const end = () => {
    const ended = gesture.current;
    gesture.current = null;
    for (const action of pointerUp(current(), ended)) dispatch(action);
  };

  return {
    cursorColor,
    currentColor: () => color.current,
    handlers: {
      onPointerDown(event) {
        if (event.button === 0) event.currentTarget.setPointerCapture(event.pointerId);
      },
      // The press itself is taken from the mouse event, which carries the click count. Its
      // default action is prevented, so that a press never starts a text selection or takes the
      // focus from an open text field.
      onMouseDown(event) {
        event.preventDefault();
        if (event.button !== 0) return;
        const p = imagePoint(event);
        const info = { viewScale, textBounds, clickCount: event.detail };
        let step = pointerDown(current(), p, info);
        // Opening another text would drop what the open field holds: it is finished first.
        if (
          current().editingId !== null &&
          step.actions.some((a) => a.type === "startEditing" || a.type === "commit")
        ) {
          finishText();
          step = pointerDown(current(), p, info);
        }
        gesture.current = step.gesture;
        for (const action of step.actions) dispatch(action);
      },
      onPointerMove(event) {
        const p = imagePoint(event);
        setColor(reader.colorAt(p.x, p.y));
        if (gesture.current === null) return;
        const step = pointerMove(current(), gesture.current, p, event.shiftKey);
        gesture.current = step.gesture;
        for (const action of step.actions) dispatch(action);
      },
      onPointerUp: end,
      onPointerCancel: end,
      // WebKitGTK reports a leave, then an enter, when a drag gives the pointer back, though the
      // pointer never left: the colour goes only when it is outside the canvas, and comes back
      // with the enter.
      onPointerLeave(event) {
        const rect = event.currentTarget.getBoundingClientRect();
        const inside =
          event.clientX >= rect.left &&
          event.clientX < rect.right &&
          event.clientY >= rect.top &&
          event.clientY < rect.bottom;
        if (!inside) setColor(null);
      },
      onPointerEnter(event) {
        const p = imagePoint(event);
        setColor(reader.colorAt(p.x, p.y));
      },
    },
  };
}

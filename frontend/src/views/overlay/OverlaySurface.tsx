// The interactive part of the selection overlay: the frozen image dimmed, the drag box with its
// size, the guides, the loupe and, in window mode, the window under the pointer.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import type { OverlayInfo, Rect, Selection, WindowInfo } from "../../bridge/types";
import { boxFromPoints, type Point } from "../../editor/model";
import {
  LOUPE_SAMPLE,
  LOUPE_SIZE,
  MIN_DRAG,
  SIZE_PILL_LIFT,
  WINDOW_LABEL_INSET,
  loupePosition,
  loupeSource,
  shadePath,
  sizeText,
  wholePoints,
  windowAt,
  windowLabel,
  type Size,
} from "./geometry";

// The decoded frozen image: an image element, or a canvas holding its pixels.
export type FrozenImage = HTMLImageElement | HTMLCanvasElement;

export interface OverlaySurfaceProps {
  info: OverlayInfo;
  image: FrozenImage;
  onFinish: (selection: Selection) => void;
}

function pointOf(event: ReactPointerEvent<HTMLElement>): Point {
  const bounds = event.currentTarget.getBoundingClientRect();
  return { x: event.clientX - bounds.left, y: event.clientY - bounds.top };
}

export function OverlaySurface({ info, image, onFinish }: OverlaySurfaceProps) {
  const { mode, display, windows } = info;
  const size: Size = { width: display.frame.width, height: display.frame.height };
  // Where the core saw the mouse when the overlay opened, so that the first frame already holds the
  // guides and the loupe; the moves take over from there.
  const [pointer, setPointer] = useState<Point | null>(info.pointer ?? null);
  const [anchor, setAnchor] = useState<Point | null>(null);
  // The release reads these directly: a press and its release can come before a render.
  const anchorRef = useRef<Point | null>(null);
  const pointerRef = useRef<Point | null>(info.pointer ?? null);

  const windowMode = mode === "window";
  const dragBox = anchor && pointer ? boxFromPoints(anchor, pointer) : null;
  const hoveredWindow = windowMode && pointer ? windowAt(windows, pointer) : null;
  const showGuides = pointer !== null && dragBox === null && !windowMode;
  const highlight: Rect | null = dragBox ?? hoveredWindow?.frame ?? null;

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) {
      onFinish({ kind: "cancel" });
      return;
    }
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const point = pointOf(event);
    anchorRef.current = point;
    setAnchor(point);
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const point = pointOf(event);
    pointerRef.current = point;
    // The move that the window's appearance under the mouse brings is no news: drawing the whole
    // display again for it would cost a frame.
    setPointer((last) => (last && last.x === point.x && last.y === point.y ? last : point));
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const start = anchorRef.current;
    anchorRef.current = null;
    setAnchor(null);
    // A release whose press happened elsewhere (another display, before this window showed)
    // is no click on this surface.
    if (!start) return;
    const box = boxFromPoints(start, pointOf(event));
    if (box.width >= MIN_DRAG && box.height >= MIN_DRAG) {
      onFinish({ kind: "area", rect: box });
      return;
    }
    const last = pointerRef.current;
    const picked = windowMode && last ? windowAt(windows, last) : null;
    if (picked) onFinish({ kind: "window", id: picked.id });
  };

  return (
    <div
      className={`overlay mode-${mode}`}
      style={{
        width: size.width,
        height: size.height,
        backgroundImage: image instanceof HTMLImageElement ? `url("${image.src}")` : undefined,
      }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onContextMenu={(event) => event.preventDefault()}
    >
      {image instanceof HTMLCanvasElement && <FrozenCanvas canvas={image} />}
      <SelectionShade size={size} highlight={highlight} />
      {showGuides && pointer && (
        <>
          <div className="guide horizontal" style={{ top: pointer.y }} />
          <div className="guide vertical" style={{ left: pointer.x }} />
        </>
      )}
      {dragBox && (
        <SelectionPill left={dragBox.x} top={Math.max(0, dragBox.y - SIZE_PILL_LIFT)}>
          {sizeText(dragBox)}
        </SelectionPill>
      )}
      {hoveredWindow && !dragBox && <WindowPill window={hoveredWindow} />}
      {pointer && !windowMode && <Loupe pointer={pointer} image={image} scale={display.scale} display={size} />}
    </div>
  );
}

// The canvas of the frozen image as the surface's bottom layer, stretched over the whole display.
function FrozenCanvas({ canvas }: { canvas: HTMLCanvasElement }) {
  const holder = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    canvas.className = "frozen";
    holder.current?.appendChild(canvas);
    return () => canvas.remove();
  }, [canvas]);
  return <div ref={holder} className="frozen-holder" />;
}

export function SelectionShade({ size, highlight }: { size: Size; highlight: Rect | null }) {
  return (
    <svg className="shade" width={size.width} height={size.height} aria-hidden="true">
      <path d={shadePath(size, highlight)} fillRule="evenodd" />
      {highlight && (
        <rect className="outline" x={highlight.x} y={highlight.y} width={highlight.width} height={highlight.height} />
      )}
    </svg>
  );
}

export function SelectionPill({ left, top, children }: { left: number; top: number; children: ReactNode }) {
  return (
    <div className="selection-size" style={{ left, top }}>
      {children}
    </div>
  );
}

function WindowPill({ window }: { window: WindowInfo }) {
  return (
    <SelectionPill left={window.frame.x + WINDOW_LABEL_INSET} top={Math.max(0, window.frame.y + WINDOW_LABEL_INSET)}>
      {windowLabel(window)}
    </SelectionPill>
  );
}

export function Loupe({
  pointer,
  image,
  scale,
  display,
}: {
  pointer: Point;
  image: FrozenImage;
  scale: number;
  display: Size;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const context = canvasRef.current?.getContext("2d");
    if (!context) return;
    const { sx, sy } = loupeSource(pointer, scale);
    context.imageSmoothingEnabled = false;
    context.fillStyle = "#000000";
    context.fillRect(0, 0, LOUPE_SIZE, LOUPE_SIZE);
    // Parts of the square outside the image are clipped away by the canvas and stay black.
    context.drawImage(image, sx, sy, LOUPE_SAMPLE, LOUPE_SAMPLE, 0, 0, LOUPE_SIZE, LOUPE_SIZE);
    context.strokeStyle = "rgba(255, 255, 255, 0.9)";
    context.lineWidth = 1;
    context.strokeRect(56.5, 56.5, 7, 7);
  }, [pointer, image, scale]);

  const { left, top } = loupePosition(pointer, display);
  return (
    <div className="loupe" style={{ left, top }}>
      <canvas ref={canvasRef} width={LOUPE_SIZE} height={LOUPE_SIZE} />
      <span className="loupe-position">{`${wholePoints(pointer.x)}, ${wholePoints(pointer.y)}`}</span>
    </div>
  );
}

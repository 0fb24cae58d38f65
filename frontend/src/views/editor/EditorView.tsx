// The editor for one capture: toolbar, tool rail, options, the canvas with its pointer work,
// the status bar, and the commands reached from buttons, keys, the menu bar and the wheel.
//
// The editor state lives in a ref that every dispatch updates at once, and React renders from
// copies of it: pointer handlers and commands must see the state the previous event left,
// not the one of the last render.
import {
  useCallback,
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import {
  closeWindow,
  copyText,
  exportImage,
  pinImage,
  recognizeText,
  runAction,
  showSaveDialog,
  startDragging,
} from "../../bridge/commands";
import type { ColorFormat, ExportTarget, Settings } from "../../bridge/types";
import { formatColor, nextColorFormat, type ColorSample } from "../../editor/color";
import { pointerDown, pointerMove, pointerUp, type Gesture } from "../../editor/gesture";
import {
  createDoc,
  editorReducer,
  initialEditorState,
  type EditorAction,
  type EditorState,
  type MarkStyle,
  type Point,
  type TextMark,
  type Tool,
} from "../../editor/model";
import { cropPng, PixelReader, renderPng } from "../../editor/render";
import { EditorScene } from "../../editor/scene";
import { fitScale, withErrorLog } from "../../page/helpers";
import type { LoadedShot } from "../../page/hooks";
import { useStageSize } from "../../page/hooks";
import { IconCrop, IconPin, IconRecognize, IconRedo, IconSettings, IconUndo } from "../../page/icons";
import { isMac, shortcutLabel } from "../../page/platform";
import { bridge } from "../../shell/bridge";
import {
  clampZoom,
  CTRL_KEYMAP,
  DUPLICATE_OFFSET,
  errorText,
  isEditorCommand,
  isForwardedCommand,
  keyChord,
  NUDGE,
  NUDGE_FAR,
  recognitionArea,
  recognizedToast,
  savedToast,
  sizeText,
  TOAST_MS,
  wheelFactor,
  ZOOM_MIN,
  ZOOM_STEP,
} from "./commands";
import { OptionsPanel } from "./OptionsPanel";
import { TextEditor } from "./TextEditor";
import { TOOLS, toolForKey } from "./tools";

export type Zoom = "fit" | number;

// The canvas wrapper's margin on every side.
const STAGE_MARGIN = 32;

// Commands before which an open text field is finished with what it holds, so that an export
// carries the typed text and a history step does not lose it.
const FINISHING_COMMANDS = new Set([
  "copy-image",
  "save",
  "save-as",
  "pin",
  "ocr",
  "undo",
  "redo",
  "duplicate",
  "crop",
  "reset-crop",
]);

const ARROWS: Readonly<Record<string, [number, number]>> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

function isTextField(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  if (target instanceof HTMLInputElement) {
    return !["button", "checkbox", "color", "file", "radio", "range", "reset", "submit"].includes(target.type);
  }
  return false;
}

function sameColor(a: ColorSample | null, b: ColorSample | null): boolean {
  return a === b || (a !== null && b !== null && a.r === b.r && a.g === b.g && a.b === b.b);
}

function useToast(): [string | null, (text: string) => void] {
  const [toast, setToast] = useState<string | null>(null);
  const timer = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback((text: string) => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    setToast(text);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);
  return [toast, show];
}

function startWindowDrag(event: ReactMouseEvent<HTMLElement>): void {
  if (event.button !== 0 || !(event.target instanceof HTMLElement) || !event.target.hasAttribute("data-drag-region"))
    return;
  event.preventDefault();
  startDragging().catch((error: unknown) => console.error(error));
}

export function EditorView({ shot, settings }: { shot: LoadedShot; settings: Settings | null }) {
  const { image, info } = shot;
  const [state, setState] = useState<EditorState>(() =>
    initialEditorState(createDoc(info.width, info.height, info.scale)),
  );
  const stateRef = useRef(state);
  const dispatch = useCallback((action: EditorAction) => {
    const next = editorReducer(stateRef.current, action);
    if (next === stateRef.current) return;
    stateRef.current = next;
    setState(next);
  }, []);

  const [zoom, setZoom] = useState<Zoom>("fit");
  const [cursorColor, setCursorColor] = useState<ColorSample | null>(null);
  const cursorColorRef = useRef<ColorSample | null>(null);
  const [colorFormat, setColorFormat] = useState<ColorFormat | null>(null);
  const [showPixels, setShowPixels] = useState(false);
  const [toast, showToast] = useToast();
  const textBounds = useMemo(() => new Map(), []);
  const stageRef = useRef<HTMLElement>(null);
  const stage = useStageSize(stageRef);
  const reader = useMemo(() => new PixelReader(image), [image]);
  const gesture = useRef<Gesture | null>(null);
  // What the open text field holds.
  const draft = useRef("");

  const { doc } = state;
  const crop = doc.crop;
  const fit = fitScale(
    { width: crop.width / doc.scale, height: crop.height / doc.scale },
    { width: stage.width - 2 * STAGE_MARGIN, height: stage.height - 2 * STAGE_MARGIN },
  );
  // The fit never enlarges, so a capture that fits is shown at 100 % whatever the setting for the
  // actual size says. A stage too small to measure still shows the smallest zoom.
  const fitted = Math.max(ZOOM_MIN, fit);
  const effectiveZoom = zoom === "fit" ? fitted : zoom;
  const viewScale = effectiveZoom / doc.scale;
  const format: ColorFormat = colorFormat ?? settings?.colorFormat ?? "hex";

  const setCursor = (color: ColorSample | null) => {
    if (sameColor(cursorColorRef.current, color)) return;
    cursorColorRef.current = color;
    setCursorColor(color);
  };

  // ---- Commands

  const finishOpenText = () => {
    if (stateRef.current.editingId !== null) dispatch({ type: "finishEditing", text: draft.current });
  };

  const render = () => renderPng(image, stateRef.current.doc);

  const send = async (target: ExportTarget, png?: Uint8Array) =>
    exportImage(png ?? (await render()), stateRef.current.doc.scale, target);

  const copyImage = async () => {
    await send({ kind: "copy" });
    await closeWindow();
  };

  const save = async () => {
    try {
      showToast(savedToast(await send({ kind: "save" })));
    } catch (error) {
      showToast(errorText(error));
    }
  };

  const saveAs = async () => {
    try {
      const path = await showSaveDialog({
        defaultPath: "Dornak.png",
        filters: [{ name: "Bild", extensions: ["png", "jpg"] }],
      });
      if (path === null || path === undefined) return;
      showToast(savedToast(await send({ kind: "saveAs", path })));
    } catch (error) {
      showToast(errorText(error));
    }
  };

  const pin = async () => {
    await pinImage(await render(), stateRef.current.doc.scale);
  };

  const recognize = async () => {
    const area = recognitionArea(stateRef.current.doc, stateRef.current.selection);
    if (area === null) return;
    showToast("Text wird erkannt …");
    try {
      showToast(recognizedToast(await recognizeText(await cropPng(image, area))));
    } catch (error) {
      showToast(errorText(error));
    }
  };

  const escClose = async () => {
    const current = settings;
    if (current !== null && (current.escCopies || current.escSaves)) {
      const png = await render();
      if (current.escCopies) await send({ kind: "copy" }, png);
      if (current.escSaves) await send({ kind: "save" }, png);
    }
    await closeWindow();
  };

  const copyColor = async () => {
    const color = cursorColorRef.current;
    if (color === null) return;
    const text = formatColor(color, format);
    await copyText(text);
    showToast(text + " kopiert");
  };

  const zoomBy = (factor: number) => setZoom(clampZoom(effectiveZoom * factor));

  const logged = (operation: () => Promise<unknown>) => withErrorLog(operation)();

  const runCommand = (id: string) => {
    if (isForwardedCommand(id)) {
      logged(() => runAction(id));
      return;
    }
    if (!isEditorCommand(id)) return;
    if (FINISHING_COMMANDS.has(id)) finishOpenText();
    const scale = stateRef.current.doc.scale;
    switch (id) {
      case "close":
        logged(closeWindow);
        return;
      case "copy-image":
        logged(copyImage);
        return;
      case "crop":
        dispatch({ type: "crop" });
        return;
      case "duplicate":
        dispatch({ type: "duplicateSelected", offset: DUPLICATE_OFFSET * scale });
        return;
      case "ocr":
        logged(recognize);
        return;
      case "pin":
        logged(pin);
        return;
      case "redo":
        dispatch({ type: "redo" });
        return;
      case "reset-crop":
        dispatch({ type: "resetCrop" });
        return;
      case "save":
        logged(save);
        return;
      case "save-as":
        logged(saveAs);
        return;
      case "undo":
        dispatch({ type: "undo" });
        return;
      case "zoom-actual":
        setZoom(1);
        return;
      case "zoom-fit":
        setZoom("fit");
        return;
      case "zoom-in":
        zoomBy(ZOOM_STEP);
        return;
      case "zoom-out":
        zoomBy(1 / ZOOM_STEP);
        return;
    }
  };

  // ---- Ways in: menu bar, keys, the web view's copy, the wheel

  const onMenu = useEffectEvent((payload: unknown, target: string | null) => {
    // Menu commands go to the focused window; this page hears those of every window.
    if (target !== bridge().label() || typeof payload !== "string") return;
    runCommand(payload);
  });

  const onKey = useEffectEvent((event: KeyboardEvent) => {
    const current = stateRef.current;
    if (current.editingId !== null || isTextField(event.target)) return;
    if (!isMac && event.ctrlKey) {
      const command = CTRL_KEYMAP[keyChord(event)];
      if (command !== undefined) {
        event.preventDefault();
        runCommand(command);
        return;
      }
    }
    const arrow = ARROWS[event.key];
    if (arrow !== undefined && current.selectedId !== null) {
      event.preventDefault();
      const step = (event.shiftKey ? NUDGE_FAR : NUDGE) * current.doc.scale;
      dispatch({ type: "nudge", dx: arrow[0] * step, dy: arrow[1] * step });
      return;
    }
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        if (current.selectedId === null && current.selection === null) logged(escClose);
        else dispatch({ type: "select", id: null });
        return;
      case "Tab":
        event.preventDefault();
        logged(copyColor);
        return;
      case "Enter":
        dispatch({ type: "crop" });
        return;
      case "Backspace":
      case "Delete":
        dispatch({ type: "deleteSelected" });
        return;
    }
    if (event.metaKey || event.ctrlKey || event.altKey) return;
    const tool = toolForKey(event.key);
    if (tool !== null) dispatch({ type: "setTool", tool });
  });

  const onCopy = useEffectEvent((event: ClipboardEvent) => {
    if (stateRef.current.editingId !== null || isTextField(document.activeElement)) return;
    event.preventDefault();
    runCommand("copy-image");
  });

  const onWheel = useEffectEvent((event: WheelEvent) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    setZoom(clampZoom(effectiveZoom * wheelFactor(event.deltaY)));
  });

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    bridge()
      .listen("menu", (payload, target) => onMenu(payload, target))
      .then(
        (stop) => {
          if (alive) unlisten = stop;
          else stop();
        },
        (error: unknown) => console.error(error),
      );
    const key = (event: KeyboardEvent) => onKey(event);
    const copy = (event: ClipboardEvent) => onCopy(event);
    window.addEventListener("keydown", key);
    document.addEventListener("copy", copy);
    return () => {
      alive = false;
      unlisten?.();
      window.removeEventListener("keydown", key);
      document.removeEventListener("copy", copy);
    };
  }, []);

  useEffect(() => {
    const element = stageRef.current;
    if (element === null) return;
    const wheel = (event: WheelEvent) => onWheel(event);
    element.addEventListener("wheel", wheel, { passive: false });
    return () => element.removeEventListener("wheel", wheel);
  }, []);

  // ---- Pointer work on the canvas

  const canvasRef = useRef<HTMLCanvasElement>(null);

  const imagePoint = (event: { clientX: number; clientY: number }): Point => {
    const canvas = canvasRef.current!;
    const rect = canvas.getBoundingClientRect();
    const c = stateRef.current.doc.crop;
    return {
      x: c.x + ((event.clientX - rect.left) * canvas.width) / rect.width,
      y: c.y + ((event.clientY - rect.top) * canvas.height) / rect.height,
    };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    if (event.button === 0) event.currentTarget.setPointerCapture(event.pointerId);
  };

  // The press itself is taken from the mouse event, which carries the click count. Its default
  // action is prevented, so that a press never starts a text selection or takes the focus from
  // an open text field.
  const onMouseDown = (event: ReactMouseEvent<HTMLCanvasElement>) => {
    event.preventDefault();
    if (event.button !== 0) return;
    const p = imagePoint(event);
    const info = { viewScale, textBounds, clickCount: event.detail };
    let step = pointerDown(stateRef.current, p, info);
    // Opening another text would drop what the open field holds: it is finished first.
    if (
      stateRef.current.editingId !== null &&
      step.actions.some((a) => a.type === "startEditing" || a.type === "commit")
    ) {
      finishOpenText();
      step = pointerDown(stateRef.current, p, info);
    }
    gesture.current = step.gesture;
    for (const action of step.actions) dispatch(action);
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    const p = imagePoint(event);
    setCursor(reader.colorAt(p.x, p.y));
    if (gesture.current === null) return;
    const step = pointerMove(stateRef.current, gesture.current, p, event.shiftKey);
    gesture.current = step.gesture;
    for (const action of step.actions) dispatch(action);
  };

  const onPointerEnd = () => {
    const ended = gesture.current;
    gesture.current = null;
    for (const action of pointerUp(stateRef.current, ended)) dispatch(action);
  };

  // ---- Drawing

  const scene = useRef<EditorScene | null>(null);
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (canvas === null) return;
    const made = new EditorScene(canvas, image, textBounds);
    scene.current = made;
    return () => {
      made.dispose();
      if (scene.current === made) scene.current = null;
    };
  }, [image, textBounds]);

  useLayoutEffect(() => {
    scene.current?.show({
      doc: state.doc,
      ui: { editingId: state.editingId, selectedId: state.selectedId, selection: state.selection },
      viewScale,
    });
  }, [state.doc, state.editingId, state.selectedId, state.selection, viewScale]);

  // ---- Layout

  const selected = state.selectedId === null ? undefined : doc.marks.find((m) => m.id === state.selectedId);
  const optionsKind: Tool = selected?.kind ?? state.tool;
  const editing = state.editingId === null ? undefined : doc.marks.find((m) => m.id === state.editingId);
  const onStyle = useCallback((style: Partial<MarkStyle>) => dispatch({ type: "setStyle", style }), [dispatch]);

  const measured = state.selection ?? crop;
  const sizeLabel = state.selection !== null ? "Auswahl" : "Bildgröße";
  const sizeValue = sizeText(measured, doc.scale, showPixels);
  const zoomPercent = Math.round(effectiveZoom * 100);
  const colorText = cursorColor === null ? "—" : formatColor(cursorColor, format);
  const copyLabel = shortcutLabel("⇧⌘C");
  const cursor = state.tool === "select" ? "default" : state.tool === "text" ? "text" : "crosshair";

  return (
    <div className="editor">
      <header className="toolbar" data-drag-region="" onMouseDown={startWindowDrag}>
        <div className="crumb">
          Dornak <span>/</span> <strong>Aufnahme</strong>
        </div>
        <div className="toolbar-spacer" data-drag-region="" />
        <button
          type="button"
          className="icon"
          disabled={state.past.length === 0}
          title={`Widerrufen (${shortcutLabel("⌘Z")})`}
          onClick={() => runCommand("undo")}
        >
          <IconUndo />
        </button>
        <button
          type="button"
          className="icon"
          disabled={state.future.length === 0}
          title={`Wiederholen (${shortcutLabel("⇧⌘Z")})`}
          onClick={() => runCommand("redo")}
        >
          <IconRedo />
        </button>
        <span className="vsep" />
        <button
          type="button"
          className="icon"
          title={`Anpinnen (${shortcutLabel("⌘P")})`}
          onClick={() => runCommand("pin")}
        >
          <IconPin />
        </button>
        <button
          type="button"
          className="icon"
          title={`Text erkennen (${shortcutLabel("⇧⌘T")})`}
          onClick={() => runCommand("ocr")}
        >
          <IconRecognize />
        </button>
        <span className="vsep" />
        <button
          type="button"
          className="ghost"
          title={`Sichern (${shortcutLabel("⌘S")})`}
          onClick={() => runCommand("save")}
        >
          Sichern
        </button>
        <button
          type="button"
          className="primary"
          title={`Kopieren (${copyLabel}, Esc)`}
          onClick={() => runCommand("copy-image")}
        >
          Kopieren <kbd>{copyLabel}</kbd>
        </button>
      </header>
      <div className="workspace">
        <nav className="rail" aria-label="Werkzeuge">
          {TOOLS.map((entry) => {
            const active = state.tool === entry.tool;
            const Icon = entry.icon;
            return (
              <button
                key={entry.tool}
                type="button"
                className={active ? "icon active" : "icon"}
                aria-pressed={active}
                title={`${entry.label} (${entry.key.toUpperCase()})`}
                onClick={() => dispatch({ type: "setTool", tool: entry.tool })}
              >
                <Icon />
                <span className="key">{entry.key.toUpperCase()}</span>
              </button>
            );
          })}
          <hr />
          <button
            type="button"
            className="icon"
            title="Zuschneiden (↩)"
            disabled={state.selection === null}
            onClick={() => dispatch({ type: "crop" })}
          >
            <IconCrop />
          </button>
          <div className="rail-spacer" />
          <button
            type="button"
            className="icon"
            title={`Einstellungen (${shortcutLabel("⌘,")})`}
            onClick={() => logged(() => runAction("settings"))}
          >
            <IconSettings />
          </button>
        </nav>
        <div className="options-col">
          <OptionsPanel kind={optionsKind} style={state.style} onStyle={onStyle} />
        </div>
        <main className="stage" ref={stageRef}>
          <div className="canvas-wrap">
            <canvas
              ref={canvasRef}
              className="canvas"
              style={{ width: crop.width * viewScale, height: crop.height * viewScale, cursor }}
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerEnd}
              onPointerCancel={onPointerEnd}
              onPointerLeave={() => setCursor(null)}
              onMouseDown={onMouseDown}
            />
            {editing !== undefined && editing.kind === "text" && (
              <TextEditor
                key={editing.id}
                mark={editing as TextMark}
                scale={doc.scale}
                viewScale={viewScale}
                crop={crop}
                onDraft={(text) => {
                  draft.current = text;
                }}
                onFinish={(text) => {
                  if (stateRef.current.editingId === editing.id) dispatch({ type: "finishEditing", text });
                }}
              />
            )}
          </div>
          {toast !== null && <div className="toast">{toast}</div>}
        </main>
      </div>
      <footer className="statusbar">
        <button
          type="button"
          aria-label={`Farbe ${colorText}`}
          title="Klicken wechselt das Format, Tab kopiert"
          onClick={() => setColorFormat(nextColorFormat(format))}
        >
          <span
            className="swatch"
            style={{ background: cursorColor === null ? "transparent" : formatColor(cursorColor, "hex") }}
          />
          <span>{colorText}</span>
          <span className="hint-tab">Tab kopiert</span>
        </button>
        <button
          type="button"
          aria-label={`${sizeLabel} ${sizeValue}`}
          title="Klicken wechselt zwischen Punkten und Pixeln"
          onClick={() => setShowPixels((v) => !v)}
        >
          {sizeValue}
        </button>
        <button
          type="button"
          aria-label={`Zoom ${zoomPercent} %`}
          title="Klicken wechselt zwischen 100 % und Einpassen"
          onClick={() => setZoom((z) => (z === "fit" ? 1 : "fit"))}
        >
          {zoomPercent} %
        </button>
        <span className="count">Markierungen {doc.marks.length}</span>
      </footer>
    </div>
  );
}

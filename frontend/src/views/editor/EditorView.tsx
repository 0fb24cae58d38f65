// The editor for one capture: toolbar, tool rail, options, the canvas with its text field, and the
// status bar. The commands live in their table (commands.ts); this view holds the state they work
// on and hands them its context.
import { useCallback, useMemo, useRef, useState } from "react";
import type { ColorFormat, Settings } from "../../bridge/types";
import type { MarkStyle, TextMark, Tool } from "../../editor/model";
import { cropPng, PixelReader, renderPng } from "../../editor/render";
import type { LoadedShot } from "../../page/hooks";
import { useStageSize } from "../../page/hooks";
import { runCommand, type CommandId, type EditorContext } from "./commands";
import { OptionsPanel } from "./OptionsPanel";
import { StatusBar } from "./StatusBar";
import { TextEditor } from "./TextEditor";
import { Toolbar } from "./Toolbar";
import { ToolRail } from "./ToolRail";
import { useCanvasPointer } from "./useCanvasPointer";
import { useEditorInput } from "./useEditorInput";
import { useEditorScene } from "./useEditorScene";
import { useEditorState } from "./useEditorState";
import { useToast } from "./useToast";
import { useWheelZoom, useZoom } from "./useZoom";

export function EditorView({ shot, settings }: { shot: LoadedShot; settings: Settings | null }) {
  const { image, info } = shot;
  const store = useEditorState(info);
  const { state, current, dispatch } = store;
  const { doc } = state;
  const stageRef = useRef<HTMLElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const zoom = useZoom(doc.crop, doc.scale, useStageSize(stageRef));
  useWheelZoom(stageRef, zoom);
  const [toast, showToast] = useToast();
  const [colorFormat, setColorFormat] = useState<ColorFormat | null>(null);
  const [showPixels, setShowPixels] = useState(false);
  const textBounds = useMemo(() => new Map(), []);
  const reader = useMemo(() => new PixelReader(image), [image]);
  const format: ColorFormat = colorFormat ?? settings?.colorFormat ?? "hex";

  // What the open text field holds, so that a command can finish it with the typed text.
  const draft = useRef("");
  const finishText = () => {
    if (current().editingId !== null) dispatch({ type: "finishEditing", text: draft.current });
  };

  const pointer = useCanvasPointer(canvasRef, store, { viewScale: zoom.viewScale, textBounds, reader, finishText });
  const ctx: EditorContext = {
    state: current,
    dispatch,
    settings: () => settings,
    zoom: zoom.current,
    setZoom: zoom.setZoom,
    toast: showToast,
    cursorColor: pointer.currentColor,
    colorFormat: () => format,
    finishText,
    renderPng: () => renderPng(image, current().doc),
    capturePng: (box) => cropPng(image, box),
  };
  const run = (id: CommandId) => runCommand(ctx, id);
  useEditorInput(ctx);
  useEditorScene(canvasRef, image, textBounds, state, zoom.viewScale);

  const selected = state.selectedId === null ? undefined : doc.marks.find((m) => m.id === state.selectedId);
  const optionsKind: Tool = selected?.kind ?? state.tool;
  const editing = state.editingId === null ? undefined : doc.marks.find((m) => m.id === state.editingId);
  const onStyle = useCallback((style: Partial<MarkStyle>) => dispatch({ type: "setStyle", style }), [dispatch]);
  const { viewScale } = zoom;
  const cursor = state.tool === "select" ? "default" : state.tool === "text" ? "text" : "crosshair";

  return (
    <div className="editor">
      <Toolbar state={state} run={run} />
      <div className="workspace">
        <ToolRail state={state} dispatch={dispatch} run={run} />
        <div className="options-col">
          <OptionsPanel kind={optionsKind} style={state.style} onStyle={onStyle} />
        </div>
        <main className="stage" ref={stageRef}>
          <div className="canvas-wrap">
            <canvas
              ref={canvasRef}
              className="canvas"
              style={{ width: doc.crop.width * viewScale, height: doc.crop.height * viewScale, cursor }}
              {...pointer.handlers}
            />
            {editing !== undefined && editing.kind === "text" && (
              <TextEditor
                key={editing.id}
                mark={editing as TextMark}
                scale={doc.scale}
                viewScale={viewScale}
                crop={doc.crop}
                onDraft={(text) => {
                  draft.current = text;
                }}
                onFinish={(text) => {
                  if (current().editingId === editing.id) dispatch({ type: "finishEditing", text });
                }}
              />
            )}
          </div>
          {toast !== null && <div className="toast">{toast}</div>}
        </main>
      </div>
      <StatusBar
        state={state}
        color={pointer.cursorColor}
        format={format}
        onFormat={setColorFormat}
        showPixels={showPixels}
        onUnit={() => setShowPixels((shown) => !shown)}
        zoom={zoom.effective}
        onZoomToggle={() => zoom.setZoom(zoom.zoom === "fit" ? 1 : "fit")}
      />
    </div>
  );
}

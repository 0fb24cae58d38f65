// The canvas's drawing: one scene per capture image, shown again after every change of the
// document, the editing and selected mark, the selection or the view scale.
import { useLayoutEffect, useRef, type RefObject } from "react";
import type { Box, EditorState } from "../../editor/model";
import type { CaptureImage } from "../../editor/render";
import { EditorScene } from "../../editor/scene";

export function useEditorScene(
  canvasRef: RefObject<HTMLCanvasElement | null>,
  image: CaptureImage,
  textBounds: Map<string, Box>,
  state: EditorState,
  viewScale: number,
): void {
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
  }, [canvasRef, image, textBounds]);

  const { doc, editingId, selectedId, selection } = state;
  useLayoutEffect(() => {
    scene.current?.show({ doc, ui: { editingId, selectedId, selection }, viewScale });
  }, [doc, editingId, selectedId, selection, viewScale]);
}

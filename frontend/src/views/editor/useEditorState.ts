// The editor state of one capture, held in a ref that every dispatch updates at once; React
// renders from copies of it. Pointer handlers and commands must see the state the previous event
// left, not the one of the last render.
import { useCallback, useRef, useState } from "react";
import type { ShotInfo } from "../../bridge/types";
import { createDoc, editorReducer, initialEditorState, type EditorAction, type EditorState } from "../../editor/model";

export interface EditorStore {
  state: EditorState;
  current(): EditorState;
  dispatch(action: EditorAction): void;
}

export function useEditorState(info: ShotInfo): EditorStore {
  const [state, setState] = useState<EditorState>(() =>
    initialEditorState(createDoc(info.width, info.height, info.scale)),
  );
  const ref = useRef(state);
  const dispatch = useCallback((action: EditorAction) => {
    const next = editorReducer(ref.current, action);
    if (next === ref.current) return;
    ref.current = next;
    setState(next);
  }, []);
  const current = useCallback(() => ref.current, []);
  return { state, current, dispatch };
}

// Marks for the tests, made by the editor model's own constructor (`createMark`, as a tool starts
// one) in the default style and then given the fields a test names: a field that a mark kind
// gains reaches every test's marks, and a test states only what matters to it.
import { createDoc, createMark, initialEditorState, type Mark, type MarkKind } from "../editor/model";

export type MarkOf<K extends MarkKind> = Extract<Mark, { kind: K }>;

export function mark<K extends MarkKind>(kind: K, fields: Partial<Omit<MarkOf<K>, "kind">> = {}): MarkOf<K> {
  const state = { ...initialEditorState(createDoc(1, 1, 1)), tool: kind };
  const made = createMark(state, { x: 0, y: 0 });
  if (made === null) throw new Error(`no mark of kind ${kind}`);
  return { ...made, id: kind.charAt(0), ...fields } as MarkOf<K>;
}

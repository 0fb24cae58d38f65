// The text field laid over the canvas while a text mark is edited; the canvas leaves the mark out
// meanwhile, so the field stands in its place.
import { useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { contrastColor } from "../../editor/color";
import type { Box, TextMark } from "../../editor/model";

export function TextEditor({
  mark,
  scale,
  viewScale,
  crop,
  onDraft,
  onFinish,
}: {
  mark: TextMark;
  scale: number;
  viewScale: number;
  crop: Box;
  // Every change of the text, so that a command can finish the field with what it holds.
  onDraft: (text: string) => void;
  onFinish: (text: string) => void;
}) {
  const [text, setText] = useState(mark.text);
  const ref = useRef<HTMLTextAreaElement>(null);
  const finished = useRef(false);

  useLayoutEffect(() => {
    onDraft(mark.text);
    const field = ref.current;
    if (field === null) return;
    field.focus();
    field.select();
    // Only when the field opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const finish = () => {
    if (finished.current) return;
    finished.current = true;
    onFinish(ref.current?.value ?? text);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // The editor's own keys never see what is typed here.
    event.stopPropagation();
    if (event.key === "Escape" || (event.key === "Enter" && (event.ctrlKey || event.metaKey))) {
      event.preventDefault();
      finish();
    }
  };

  const s = mark.size * scale * viewScale;
  const lines = text.split("\n");
  const longest = Math.max(...lines.map((line) => Array.from(line).length));
  const label = mark.textStyle === "label";
  const left = (mark.origin.x - crop.x) * viewScale;
  const top = (mark.origin.y - crop.y) * viewScale;
  const style: CSSProperties = {
    left,
    top,
    // Within the image: a longer text scrolls inside the field, as it is cut off in the export,
    // instead of growing the field past the image and scrolling the stage.
    maxWidth: Math.max(0, crop.width * viewScale - left),
    maxHeight: Math.max(0, crop.height * viewScale - top),
    fontSize: s,
    width: `calc(${Math.max(2, longest + 1)}ch + ${label ? 0.7 * s : 0}px + 2px)`,
    height: `calc(${lines.length * 1.25}em + ${label ? 0.7 * s : 0}px + 2px)`,
    padding: label ? 0.35 * s : 0,
    background: label ? mark.color : "transparent",
    color: label ? contrastColor(mark.color) : mark.color,
  };

  return (
    <textarea
      ref={ref}
      className="text-editor"
      spellCheck={false}
      value={text}
      rows={lines.length}
      style={style}
      onChange={(event) => {
        setText(event.target.value);
        onDraft(event.target.value);
      }}
      onKeyDown={onKeyDown}
      onKeyUp={(event) => event.stopPropagation()}
      onBlur={finish}
    />
  );
}

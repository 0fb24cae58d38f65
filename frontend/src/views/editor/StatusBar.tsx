// The editor's status bar: the capture's colour under the pointer (a click changes the format),
// the size of the selection or the crop (a click changes the unit), the zoom (a click switches
// between 100 % and fitting) and the number of marks.
import type { ColorFormat } from "../../bridge/types";
import { formatColor, nextColorFormat, type ColorSample } from "../../editor/color";
import type { EditorState } from "../../editor/model";
import { sizeText } from "./rules";

export function StatusBar({
  state,
  color,
  format,
  onFormat,
  showPixels,
  onUnit,
  zoom,
  onZoomToggle,
}: {
  state: EditorState;
  color: ColorSample | null;
  format: ColorFormat;
  onFormat: (format: ColorFormat) => void;
  showPixels: boolean;
  onUnit: () => void;
  zoom: number;
  onZoomToggle: () => void;
}) {
  const { doc, selection } = state;
  const sizeLabel = selection !== null ? "Auswahl" : "Bildgröße";
  const sizeValue = sizeText(selection ?? doc.crop, doc.scale, showPixels);
  const zoomPercent = Math.round(zoom * 100);
  const colorText = color === null ? "—" : formatColor(color, format);
  return (
    <footer className="statusbar">
      <button
        type="button"
        aria-label={`Farbe ${colorText}`}
        title="Klicken wechselt das Format, Tab kopiert"
        onClick={() => onFormat(nextColorFormat(format))}
      >
        <span className="swatch" style={{ background: color === null ? "transparent" : formatColor(color, "hex") }} />
        <span>{colorText}</span>
        <span className="hint-tab">Tab kopiert</span>
      </button>
      <button
        type="button"
        aria-label={`${sizeLabel} ${sizeValue}`}
        title="Klicken wechselt zwischen Punkten und Pixeln"
        onClick={onUnit}
      >
        {sizeValue}
      </button>
      <button
        type="button"
        aria-label={`Zoom ${zoomPercent} %`}
        title="Klicken wechselt zwischen 100 % und Einpassen"
        onClick={onZoomToggle}
      >
        {zoomPercent} %
      </button>
      <span className="count">Markierungen {doc.marks.length}</span>
    </footer>
  );
}

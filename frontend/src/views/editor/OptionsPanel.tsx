// The options of one kind of mark: the selected mark's kind, else the current tool. The values
// shown are always the current style; a choice restyles the selected mark too.
import { memo } from "react";
import { FONT_SIZES, MARKER_PALETTE, PALETTE, STROKE_SIZES, type MarkStyle, type Tool } from "../../editor/model";
import { SIZE_LABELS, toolEntry } from "./tools";

interface Choice<V> {
  text: string;
  title: string;
  value: V;
}

function Segmented<K extends keyof MarkStyle>({
  label,
  field,
  choices,
  style,
  onStyle,
}: {
  label: string;
  field: K;
  choices: readonly Choice<MarkStyle[K]>[];
  style: MarkStyle;
  onStyle: (change: Partial<MarkStyle>) => void;
}) {
  return (
    <div className="option">
      <span className="option-label">{label}</span>
      <div className="segmented" role="group" aria-label={label}>
        {choices.map((c) => {
          const active = style[field] === c.value;
          return (
            <button
              key={c.text}
              type="button"
              className={active ? "active" : undefined}
              aria-pressed={active}
              title={c.title}
              onClick={() => onStyle({ [field]: c.value } as Partial<MarkStyle>)}
            >
              {c.text}
            </button>
          );
        })}
      </div>
    </div>
  );
}

const sizeChoices = (sizes: readonly number[], word: string): Choice<number>[] =>
  sizes.map((size, i) => ({ text: SIZE_LABELS[i]!, title: `${word} ${size} pt`, value: size }));

const STROKE_CHOICES = sizeChoices(STROKE_SIZES, "Stärke");
const FONT_CHOICES = sizeChoices(FONT_SIZES, "Schrift");
const WITH_STROKE: readonly Tool[] = ["arrow", "line", "rect", "oval", "freehand", "counter"];
const WITHOUT_COLOR: readonly Tool[] = ["select", "conceal", "spotlight", "highlight"];

function Palette({
  colors,
  current,
  onPick,
}: {
  colors: readonly string[];
  current: string;
  onPick: (color: string) => void;
}) {
  return (
    <>
      {colors.map((color) => {
        const active = color.toLowerCase() === current.toLowerCase();
        return (
          <button
            key={color}
            type="button"
            className={active ? "color active" : "color"}
            aria-pressed={active}
            aria-label={color}
            style={{ background: color }}
            onClick={() => onPick(color)}
          />
        );
      })}
    </>
  );
}

export const OptionsPanel = memo(function OptionsPanel({
  kind,
  style,
  onStyle,
}: {
  kind: Tool;
  style: MarkStyle;
  onStyle: (change: Partial<MarkStyle>) => void;
}) {
  const entry = toolEntry(kind);
  const Icon = entry.icon;
  return (
    <div className="options">
      <div className="options-head">
        <Icon />
        <span>{entry.label}</span>
        <kbd>{entry.key.toUpperCase()}</kbd>
      </div>
      {kind === "arrow" && (
        <Segmented
          label="Spitze"
          field="arrowStyle"
          style={style}
          onStyle={onStyle}
          choices={[
            { text: "Gefüllt", title: "Gefüllte Spitze", value: "solid" },
            { text: "Offen", title: "Offene Spitze", value: "open" },
          ]}
        />
      )}
      {(kind === "rect" || kind === "oval") && (
        <Segmented
          label="Füllung"
          field="fill"
          style={style}
          onStyle={onStyle}
          choices={[
            { text: "Rahmen", title: "Nur Umriss", value: "outline" },
            { text: "Gefüllt", title: "Gefüllte Fläche", value: "filled" },
          ]}
        />
      )}
      {kind === "line" && (
        <Segmented
          label="Linie"
          field="dashed"
          style={style}
          onStyle={onStyle}
          choices={[
            { text: "Durchgezogen", title: "Durchgezogene Linie", value: false },
            { text: "Gestrichelt", title: "Gestrichelte Linie", value: true },
          ]}
        />
      )}
      {kind === "conceal" && (
        <Segmented
          label="Art"
          field="concealMode"
          style={style}
          onStyle={onStyle}
          choices={[
            { text: "Verpixeln", title: "Grobe Pixel", value: "pixelate" },
            { text: "Weichzeichnen", title: "Unscharf", value: "blur" },
          ]}
        />
      )}
      {kind === "text" && (
        <>
          <Segmented label="Schrift" field="fontSize" style={style} onStyle={onStyle} choices={FONT_CHOICES} />
          <Segmented
            label="Stil"
            field="textStyle"
            style={style}
            onStyle={onStyle}
            choices={[
              { text: "Text", title: "Farbiger Text mit Kontur", value: "plain" },
              { text: "Etikett", title: "Text auf farbigem Grund", value: "label" },
            ]}
          />
        </>
      )}
      {WITH_STROKE.includes(kind) && (
        <Segmented label="Stärke" field="size" style={style} onStyle={onStyle} choices={STROKE_CHOICES} />
      )}
      {!WITHOUT_COLOR.includes(kind) && (
        <div className="option">
          <span className="option-label">Farbe</span>
          <div className="palette">
            <Palette colors={PALETTE} current={style.color} onPick={(color) => onStyle({ color })} />
            <label className="custom" title="Eigene Farbe">
              <span className="visually-hidden">Eigene Farbe</span>
              <input type="color" value={style.color} onChange={(e) => onStyle({ color: e.target.value })} />
            </label>
          </div>
        </div>
      )}
      {kind === "highlight" && (
        <div className="option">
          <span className="option-label">Markerfarbe</span>
          <div className="palette">
            <Palette
              colors={MARKER_PALETTE}
              current={style.highlightColor}
              onPick={(highlightColor) => onStyle({ highlightColor })}
            />
          </div>
        </div>
      )}
      {kind === "select" && (
        <p className="hint">
          Ziehen wählt einen Bereich.
          <br />↩ schneidet zu, Tab kopiert die Farbe.
        </p>
      )}
    </div>
  );
});

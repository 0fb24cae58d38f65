// The building blocks of the settings panels: a row with its label and controls, a labelled
// switch, a radio button and a select.
import type { ReactNode } from "react";

export function SettingsRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="row">
      <div className="row-label">{label}</div>
      <div className="row-control">{children}</div>
    </div>
  );
}

export function Toggle({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="check">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      {label}
    </label>
  );
}

export function Radio({
  name,
  label,
  checked,
  onSelect,
}: {
  name: string;
  label: string;
  checked: boolean;
  onSelect: () => void;
}) {
  return (
    <label className="check">
      <input type="radio" name={name} checked={checked} onChange={onSelect} />
      {label}
    </label>
  );
}

// A select over a closed set of values; a stored value outside the set shows as `fallback`.
export function Choice<T extends string>({
  label,
  value,
  options,
  fallback,
  onChange,
}: {
  label: string;
  value: string;
  options: readonly (readonly [T, string])[];
  fallback: T;
  onChange: (value: T) => void;
}) {
  const shown = options.some(([v]) => v === value) ? value : fallback;
  return (
    <select aria-label={label} value={shown} onChange={(event) => onChange(event.currentTarget.value as T)}>
      {options.map(([v, text]) => (
        <option key={v} value={v}>
          {text}
        </option>
      ))}
    </select>
  );
}

// Colours of the editor: the four text forms of a sampled capture colour (the status bar cycles
// through them and Tab copies one) and the contrast colour for text on a coloured ground.

import type { ColorFormat } from "../bridge/types";

export interface ColorSample {
  r: number;
  g: number;
  b: number;
}

// The settings' colour formats, in the order the status bar cycles through them.
export const COLOR_FORMATS: readonly ColorFormat[] = ["hex", "rgb", "cssRgba", "oklch"];

function hex2(v: number): string {
  return v.toString(16).toUpperCase().padStart(2, "0");
}

// sRGB transfer function: an 8-bit channel to linear light.
function linear(channel: number): number {
  const v = channel / 255;
  return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
}

export function toOklch(sample: ColorSample): { l: number; c: number; h: number } {
  const r = linear(sample.r);
  const g = linear(sample.g);
  const b = linear(sample.b);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const lightness = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const a = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const bb = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const c = Math.sqrt(a * a + bb * bb);
  let h = (Math.atan2(bb, a) * 180) / Math.PI;
  if (h < 0) h += 360;
  if (c < 0.0001) h = 0;
  return { l: lightness, c, h };
}

// Rounding noise of the transform must not print as "-0.0".
function fixed(v: number, digits: number): string {
  const text = v.toFixed(digits);
  return /^-0\.0*$/.test(text) ? text.slice(1) : text;
}

export function formatColor(sample: ColorSample, format: string): string {
  const { r, g, b } = sample;
  switch (format) {
    case "rgb":
      return `${r}, ${g}, ${b}`;
    case "cssRgba":
      return `rgba(${r}, ${g}, ${b}, 1)`;
    case "oklch": {
      const { l, c, h } = toOklch(sample);
      return `oklch(${fixed(100 * l, 1)}% ${fixed(c, 3)} ${fixed(h, 1)})`;
    }
    default:
      return "#" + hex2(r) + hex2(g) + hex2(b);
  }
}

export function nextColorFormat(format: string): ColorFormat {
  const index = (COLOR_FORMATS as readonly string[]).indexOf(format);
  return index < 0 ? "hex" : COLOR_FORMATS[(index + 1) % COLOR_FORMATS.length]!;
}

// Dark letters on light colours, white on dark ones, by relative luminance.
export function contrastColor(color: string): "#111111" | "#ffffff" {
  const r = linear(parseInt(color.slice(1, 3), 16));
  const g = linear(parseInt(color.slice(3, 5), 16));
  const b = linear(parseInt(color.slice(5, 7), 16));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b > 0.4 ? "#111111" : "#ffffff";
}

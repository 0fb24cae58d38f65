// The tool rail's entries: tool, key (stored in lower case, shown in upper case), label, icon.
import type { ComponentType } from "react";
import type { Tool } from "../../editor/model";
import {
  IconArrow,
  IconConceal,
  IconCounter,
  IconFreehand,
  IconHighlight,
  IconLine,
  IconOval,
  IconPointer,
  IconRect,
  IconSpotlight,
  IconText,
} from "../../page/icons";

export interface ToolEntry {
  tool: Tool;
  key: string;
  label: string;
  icon: ComponentType;
}

export const TOOLS: readonly ToolEntry[] = [
  { tool: "select", key: "v", label: "Auswahl", icon: IconPointer },
  { tool: "arrow", key: "a", label: "Pfeil", icon: IconArrow },
  { tool: "text", key: "t", label: "Text", icon: IconText },
  { tool: "rect", key: "r", label: "Rechteck", icon: IconRect },
  { tool: "oval", key: "o", label: "Oval", icon: IconOval },
  { tool: "line", key: "l", label: "Linie", icon: IconLine },
  { tool: "freehand", key: "d", label: "Freihand", icon: IconFreehand },
  { tool: "highlight", key: "h", label: "Textmarker", icon: IconHighlight },
  { tool: "conceal", key: "b", label: "Unkenntlich machen", icon: IconConceal },
  { tool: "spotlight", key: "s", label: "Spotlight", icon: IconSpotlight },
  { tool: "counter", key: "c", label: "Zähler", icon: IconCounter },
];

export function toolEntry(tool: Tool): ToolEntry {
  return TOOLS.find((t) => t.tool === tool) ?? TOOLS[0]!;
}

export function toolForKey(key: string): Tool | null {
  return TOOLS.find((t) => t.key === key.toLowerCase())?.tool ?? null;
}

export const SIZE_LABELS = ["S", "M", "L", "XL"] as const;

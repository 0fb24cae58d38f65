// The records that cross the bridge, as the core writes them (keys in lower camel case, tagged
// choices by "kind"). contract/bridge.json at the repository root is the shared description.

export interface ShotInfo {
  id: number;
  width: number;
  height: number;
  // Pixels per point of the image.
  scale: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface WindowInfo {
  id: number;
  frame: Rect;
  app: string;
  title: string;
}

export type OverlayMode = "area" | "window" | "ocr" | "record" | "t3";

export interface OverlayDisplay {
  displayId: number;
  shotId: number;
  frame: Rect;
  scale: number;
}

export interface OverlayInfo {
  mode: OverlayMode;
  display: OverlayDisplay;
  // Topmost first, frames in points relative to this display.
  windows: WindowInfo[];
  // Where the mouse is on this display, in points relative to it; null when it is on another.
  pointer: Point | null;
}

export type Selection = { kind: "area"; rect: Rect } | { kind: "window"; id: number } | { kind: "cancel" };

export type ExportTarget = { kind: "copy" } | { kind: "save" } | { kind: "saveAs"; path: string };

export interface ExportParams {
  scale: number;
  target: ExportTarget;
}

export interface ScaleParams {
  scale: number;
}

export interface Recognized {
  found: "text" | "code" | "nothing";
  text: string;
}

export type ScreenAccess = "granted" | "denied";

export interface UpdateInfo {
  version: string;
}

export interface Progress {
  downloaded: number;
  // Null when the server announced no length.
  total: number | null;
}

export type ActionId =
  | "capture-fullscreen"
  | "capture-area"
  | "capture-area-t3"
  | "capture-repeat-area"
  | "capture-any-window"
  | "capture-active-window"
  | "recognize-text"
  | "record-area"
  | "record-fullscreen"
  | "record-cancel"
  | "show-app"
  | "load-clipboard"
  | "open-file"
  | "settings"
  | "updates";

// One accelerator string per hot-key action; null means no shortcut.
export interface Hotkeys {
  fullscreen: string | null;
  area: string | null;
  t3Area: string | null;
  repeatArea: string | null;
  anyWindow: string | null;
  activeWindow: string | null;
  ocr: string | null;
  record: string | null;
  recordFullscreen: string | null;
  showApp: string | null;
}

export interface AfterCapture {
  show: boolean;
  copy: boolean;
  save: boolean;
}

export type SaveFormat = "png" | "auto";
export type AreaOpens = "editor" | "thumbnail";
export type ThumbnailClosing = "manual" | "automatic";
export type CursorCapture = "auto" | "include" | "exclude";
export type ColorFormat = "hex" | "rgb" | "cssRgba" | "oklch";

// The whole settings record; the page always sends back all of it.
export interface Settings {
  hotkeys: Hotkeys;
  saveFolder: string | null;
  saveFormat: SaveFormat;
  downscaleOnSave: boolean;
  afterCapture: AfterCapture;
  areaOpens: AreaOpens;
  thumbnailClosing: ThumbnailClosing;
  captureCursor: CursorCapture;
  ocrRemoveLineBreaks: boolean;
  escCopies: boolean;
  escSaves: boolean;
  alwaysOnTop: boolean;
  preferActualSize: boolean;
  colorFormat: ColorFormat;
  launchAtLogin: boolean;
  t3Window: string;
  welcomeShown: boolean;
  autoUpdateCheck: boolean;
  permissionEpoch: number;
}

// Options of the shell's save dialog.
export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

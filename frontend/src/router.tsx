// Picks the view of a window from its label.
import type { ComponentType } from "react";
import { EditorWindow } from "./views/editor/EditorWindow";
import { OverlayView } from "./views/OverlayView";
import { PermissionView } from "./views/PermissionView";
import { PinView } from "./views/PinView";
import { RecordingBarView, RecordingFrameView } from "./views/RecordingViews";
import { SettingsView } from "./views/SettingsView";
import { ThumbnailView } from "./views/ThumbnailView";
import { WelcomeView } from "./views/WelcomeView";
import {
  OVERLAY_PREFIX,
  PERMISSION,
  PIN_PREFIX,
  RECORDING_BAR,
  RECORDING_FRAME,
  SETTINGS,
  THUMBNAIL,
  WELCOME,
} from "./page/windowLabels";

// Tested in this order; the first match wins. Anything else, "editor" included, is the editor.
const ROUTES: readonly (readonly [(label: string) => boolean, ComponentType])[] = [
  [(label) => label.startsWith(OVERLAY_PREFIX), OverlayView],
  [(label) => label.startsWith(PIN_PREFIX), PinView],
  [(label) => label === PERMISSION, PermissionView],
  [(label) => label === RECORDING_BAR, RecordingBarView],
  [(label) => label === RECORDING_FRAME, RecordingFrameView],
  [(label) => label === SETTINGS, SettingsView],
  [(label) => label === THUMBNAIL, ThumbnailView],
  [(label) => label === WELCOME, WelcomeView],
];

export function viewFor(label: string): ComponentType {
  return ROUTES.find(([matches]) => matches(label))?.[1] ?? EditorWindow;
}

export function WindowRouter({ label }: { label: string }) {
  const View = viewFor(label);
  return <View />;
}

// The name the style sheet sees: the label without a trailing "-" and digits ("pin-12" → "pin").
export function viewName(label: string): string {
  return label.replace(/-[0-9]+$/, "");
}

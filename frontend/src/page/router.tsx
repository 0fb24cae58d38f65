// Picks the view of a window from its label.
import type { ComponentType } from "react";
import { EditorWindow } from "../views/EditorWindow";
import { OverlayView } from "../views/OverlayView";
import { PermissionView } from "../views/PermissionView";
import { PinView } from "../views/PinView";
import { RecordingBarView, RecordingFrameView } from "../views/RecordingViews";
import { SettingsView } from "../views/SettingsView";
import { ThumbnailView } from "../views/ThumbnailView";
import { WelcomeView } from "../views/WelcomeView";

// Tested in this order; the first match wins. Anything else, "editor" included, is the editor.
const ROUTES: readonly (readonly [(label: string) => boolean, ComponentType])[] = [
  [(label) => label.startsWith("overlay-"), OverlayView],
  [(label) => label.startsWith("pin-"), PinView],
  [(label) => label === "permission", PermissionView],
  [(label) => label === "recording-bar", RecordingBarView],
  [(label) => label === "recording-frame", RecordingFrameView],
  [(label) => label === "settings", SettingsView],
  [(label) => label === "thumbnail", ThumbnailView],
  [(label) => label === "welcome", WelcomeView],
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

// One wrapper per command of the core that the page calls, and one per event it listens to.
//
// Views call the core only through these. Arguments go under exactly the keys the dispatcher
// takes; a rejection is the core's error text, passed on unchanged.
import { bridge, type Unlisten } from "../shell/bridge";
import type {
  ActionId,
  ExportParams,
  ExportTarget,
  OverlayInfo,
  Progress,
  Recognized,
  SaveDialogOptions,
  ScaleParams,
  ScreenAccess,
  Selection,
  Settings,
  ShotInfo,
  UpdateInfo,
} from "./types";

// Bytes of an image for the body of a call. A Blob is read into memory first: the native web
// view cannot take a Blob as a request body.
export type ImageBytes = Uint8Array | ArrayBuffer | Blob;

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(command, args) as Promise<T>;
}

async function callForNothing(command: string, args: Record<string, unknown> = {}): Promise<void> {
  await call<unknown>(command, args);
}

// The "x-params" header value: the parameters' JSON text, encoded as a URI component is. The
// core percent-decodes it byte for byte and reads it as JSON; "+" is not a space there.
export function encodeParams(params: unknown): string {
  return encodeURIComponent(JSON.stringify(params));
}

export async function invokeWithBody<T>(command: string, bytes: ImageBytes, params: unknown): Promise<T> {
  const body = bytes instanceof Blob ? new Uint8Array(await bytes.arrayBuffer()) : bytes;
  return (await bridge().invoke(command, body, { headers: { "x-params": encodeParams(params) } })) as T;
}

export const currentShot = () => call<ShotInfo | null>("current_shot");

export async function shotPng(id: number): Promise<Blob> {
  const bytes = await call<ArrayBuffer | Uint8Array>("shot_png", { id });
  return new Blob([bytes as BlobPart], { type: "image/png" });
}

export const runAction = (id: ActionId) => callForNothing("run_action", { id });
export const getSettings = () => call<Settings>("get_settings");
export const setSettings = (settings: Settings) => call<string[]>("set_settings", { settings });
export const suspendHotkeys = () => callForNothing("suspend_hotkeys");
export const resumeHotkeys = () => callForNothing("resume_hotkeys");
export const chooseSaveFolder = () => call<string | null>("choose_save_folder");
// The folder a save goes to now: the setting's, else the desktop, else the temporary folder.
export const saveFolder = () => call<string>("save_folder");
export const overlayInfo = () => call<OverlayInfo | null>("overlay_info");
export const overlayReady = () => callForNothing("overlay_ready");
export const overlayFinish = (selection: Selection) => callForNothing("overlay_finish", { selection });

export function exportImage(png: ImageBytes, scale: number, target: ExportTarget): Promise<string | null> {
  const params: ExportParams = { scale, target };
  return invokeWithBody<string | null>("export_image", png, params);
}

export const exportShot = (id: number, target: ExportTarget) => call<string | null>("export_shot", { id, target });

// The core does not use the scale for recognition but insists on valid parameters.
export function recognizeText(png: ImageBytes): Promise<Recognized> {
  const params: ScaleParams = { scale: 1 };
  return invokeWithBody<Recognized>("recognize_text", png, params);
}

export async function pinImage(png: ImageBytes, scale: number): Promise<void> {
  const params: ScaleParams = { scale };
  await invokeWithBody<unknown>("pin_image", png, params);
}

export const pinShot = () => call<ShotInfo | null>("pin_shot");
export const editCurrent = () => callForNothing("edit_current");
export const openImages = (paths: string[]) => callForNothing("open_images", { paths });
export const closeWindow = () => callForNothing("close_window");
export const copyText = (text: string) => callForNothing("copy_text", { text });
export const screenAccess = () => call<ScreenAccess>("screen_access");
export const openScreenAccessSettings = () => callForNothing("open_screen_access_settings");
export const restartApp = () => callForNothing("restart_app");
export const checkForUpdate = () => call<UpdateInfo | null>("check_for_update");
export const availableUpdate = () => call<UpdateInfo | null>("available_update");
export const installUpdate = () => callForNothing("install_update");

// The shell's own save dialog; null when the user cancels.
export const showSaveDialog = (options: SaveDialogOptions) => call<string | null>("plugin:dialog|save", { options });

// The calling window's content size, in points.
export const setWindowSize = (width: number, height: number) =>
  callForNothing("plugin:window|set_size", { width, height });

// The calling window follows the pointer until the mouse button that is down is released.
export const startDragging = () => callForNothing("plugin:window|start_dragging");

// The application's version, e.g. "0.4.0".
export const appVersion = () => call<string>("plugin:app|version");

// Subscriptions name no target window, so a page also sees events the core sent to another one.
export const onShotReady = (handler: (info: ShotInfo) => void): Promise<Unlisten> =>
  bridge().listen("shot-ready", (payload) => handler(payload as ShotInfo));

export const onRecordingStarted = (handler: () => void): Promise<Unlisten> =>
  bridge().listen("recording-started", () => handler());

export const onUpdateProgress = (handler: (progress: Progress) => void): Promise<Unlisten> =>
  bridge().listen("update-progress", (payload) => handler(payload as Progress));

export const onSettingsTab = (handler: (tab: string) => void): Promise<Unlisten> =>
  bridge().listen("settings-tab", (payload) => handler(payload as string));

// The focus of this page's window: the handler gets true when it gains the focus, false when it
// loses it. The web view passes the window's focus on to the page's own focus and blur events.
export function onFocusChanged(handler: (focused: boolean) => void): Unlisten {
  const focus = () => handler(true);
  const blur = () => handler(false);
  window.addEventListener("focus", focus);
  window.addEventListener("blur", blur);
  return () => {
    window.removeEventListener("focus", focus);
    window.removeEventListener("blur", blur);
  };
}

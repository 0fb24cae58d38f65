// The labels of Dornak's windows, as the core names them: the one list the page uses, checked
// against the contract (contract/bridge.json, "windowLabels") that the core's tests read too.
export const EDITOR = "editor";
export const WELCOME = "welcome";
export const SETTINGS = "settings";
export const PERMISSION = "permission";
export const THUMBNAIL = "thumbnail";
export const RECORDING_BAR = "recording-bar";
export const RECORDING_FRAME = "recording-frame";
// Followed by a display id ("overlay-1") or a shot id ("pin-7") in decimal.
export const OVERLAY_PREFIX = "overlay-";
export const PIN_PREFIX = "pin-";

export const FIXED_LABELS = [EDITOR, WELCOME, SETTINGS, PERMISSION, THUMBNAIL, RECORDING_BAR, RECORDING_FRAME] as const;
export const LABEL_PREFIXES = [OVERLAY_PREFIX, PIN_PREFIX] as const;

// The settings record as a first start writes it, for tests.
import type { Settings } from "../bridge/types";

export function defaultSettings(): Settings {
  return {
    hotkeys: {
      fullscreen: "CmdOrCtrl+Shift+1",
      area: "CmdOrCtrl+Shift+2",
      t3Area: "Control+Alt+CmdOrCtrl+T",
      repeatArea: null,
      anyWindow: null,
      activeWindow: null,
      ocr: "Control+Alt+CmdOrCtrl+O",
      record: "Control+Alt+CmdOrCtrl+R",
      recordFullscreen: "Control+Alt+CmdOrCtrl+F",
      showApp: null,
    },
    saveFolder: null,
    saveFormat: "auto",
    downscaleOnSave: false,
    afterCapture: { show: true, copy: false, save: false },
    areaOpens: "editor",
    thumbnailClosing: "manual",
    captureCursor: "auto",
    ocrRemoveLineBreaks: false,
    escCopies: true,
    escSaves: false,
    alwaysOnTop: false,
    preferActualSize: true,
    colorFormat: "hex",
    launchAtLogin: false,
    t3Window: "T3 Code",
    welcomeShown: false,
    autoUpdateCheck: true,
    permissionEpoch: 0,
  };
}

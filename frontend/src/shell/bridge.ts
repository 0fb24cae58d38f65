// The page's one way to the core: invoke a command, subscribe to an event, read the window label.
//
// Every view goes through the wrappers built on this module. Inside Dornak's web views the native
// transport (transport.ts) installs itself when this module loads; tests install a stand-in with
// `setBridge`.
import type { Bridge } from "./interface";
import { BRIDGE_KEY, createNativeBridge, nativeLabel } from "./transport";

export type { Bridge, InvokeOptions, Payload, Unlisten } from "./interface";

let current: Bridge | null = null;

export function setBridge(bridge: Bridge | null): void {
  current = bridge;
}

export function bridge(): Bridge {
  if (current === null) throw new Error("Keine Verbindung zum Dornak-Kern");
  return current;
}

// In a web view of Dornak's shell, which labels the page before its script runs.
if (typeof window !== "undefined" && nativeLabel(window) !== undefined) {
  const native = createNativeBridge(window);
  setBridge(native);
  Object.defineProperty(window, BRIDGE_KEY, { value: native, configurable: true });
}

// The page's one way to the core: invoke a command, subscribe to an event, read the window label.
//
// Every view goes through the wrappers built on this module. Inside Dornak's web views the native
// transport (transport.ts) installs itself when this module loads; tests install a stand-in with
// `setBridge`.
import { BRIDGE_KEY, createNativeBridge, nativeLabel } from "./transport";

// JSON arguments, or the raw request body of the commands that carry an image.
export type Payload = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  // Extra request headers, e.g. "x-params" for the image-carrying commands.
  headers?: Record<string, string>;
}

export type Unlisten = () => void;

export interface Bridge {
  // Resolves with the JSON result, or with an ArrayBuffer when the core answers raw bytes;
  // rejects with the error text (a plain string) that the core sent.
  invoke(command: string, payload?: Payload, options?: InvokeOptions): Promise<unknown>;
  // Subscribes without naming a target window: events addressed to any window arrive here. The
  // handler also gets the label of the window the event was addressed to, or null when it went
  // to all windows.
  listen(event: string, handler: (payload: unknown, target: string | null) => void): Promise<Unlisten>;
  // The label of this page's window, as the core created it.
  label(): string;
}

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

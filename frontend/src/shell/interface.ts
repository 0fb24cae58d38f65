// What a bridge is: the calls the page makes of the core. The native transport (transport.ts)
// and the tests' stand-in implement it; bridge.ts holds the one installed.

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

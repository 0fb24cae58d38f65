// The native transport of the bridge inside Dornak's web views.
//
// A command is a POST to ipc://localhost/<name>: JSON arguments as an application/json body, or
// the raw bytes as application/octet-stream with the caller's headers (e.g. "x-params"). The
// core answers JSON, raw bytes (application/octet-stream), or, with a failure status, the error
// text as a JSON string. Events arrive through the function under Symbol.for("dornak.event"),
// which the shell calls with the event's name and payload as arguments. The window label is what
// the shell put under Symbol.for("dornak.label") before the page's script ran.
//
// WebKitGTK crashes its UI process on a fetch whose body is a Blob (or FormData holding one), so
// bytes always leave here as a Uint8Array.
import type { Bridge, InvokeOptions, Payload, Unlisten } from "./interface";

export const LABEL_KEY = Symbol.for("dornak.label");
export const EVENT_KEY = Symbol.for("dornak.event");
// The installed bridge, for the native side's desktop tests and benchmark.
export const BRIDGE_KEY = Symbol.for("dornak.bridge");

const IPC_ORIGIN = "ipc://localhost/";

type Slots = Record<symbol, unknown>;

// The label the shell gave this page, or undefined outside Dornak's web views.
export function nativeLabel(target: object = globalThis): string | undefined {
  const label = (target as Slots)[LABEL_KEY];
  return typeof label === "string" ? label : undefined;
}

function blobBytes(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

export interface Encoded {
  body: string | Uint8Array;
  contentType: "application/json" | "application/octet-stream";
}

// The request body of a call: JSON text, or the bytes as a Uint8Array (never a Blob).
export async function encodePayload(payload: Payload | Blob | undefined): Promise<Encoded> {
  if (payload === undefined) return { body: "{}", contentType: "application/json" };
  if (payload instanceof Uint8Array) return { body: payload, contentType: "application/octet-stream" };
  if (payload instanceof ArrayBuffer) return { body: new Uint8Array(payload), contentType: "application/octet-stream" };
  if (ArrayBuffer.isView(payload)) {
    const view = payload as ArrayBufferView;
    return {
      body: new Uint8Array(view.buffer, view.byteOffset, view.byteLength),
      contentType: "application/octet-stream",
    };
  }
  if (typeof Blob !== "undefined" && payload instanceof Blob) {
    return { body: new Uint8Array(await blobBytes(payload)), contentType: "application/octet-stream" };
  }
  return { body: JSON.stringify(payload), contentType: "application/json" };
}

async function errorText(response: Response): Promise<string> {
  const text = await response.text();
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === "string") return value;
  } catch {
    // not JSON: the text itself
  }
  return text || `Fehler ${response.status}`;
}

export function createNativeBridge(
  target: object = globalThis,
  fetchImpl: typeof fetch = (input, init) => fetch(input, init),
): Bridge {
  const listeners = new Map<string, Set<(payload: unknown, to: string | null) => void>>();
  Object.defineProperty(target, EVENT_KEY, {
    configurable: true,
    value: (event: string, payload: unknown, to?: string | null) => {
      const addressed = typeof to === "string" ? to : null;
      for (const handler of [...(listeners.get(event) ?? [])]) {
        try {
          handler(payload, addressed);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });

  return {
    async invoke(command: string, payload?: Payload, options?: InvokeOptions): Promise<unknown> {
      const { body, contentType } = await encodePayload(payload);
      let response: Response;
      try {
        response = await fetchImpl(IPC_ORIGIN + encodeURIComponent(command), {
          method: "POST",
          headers: { ...(options?.headers ?? {}), "Content-Type": contentType },
          body: body as BodyInit,
        });
      } catch (error) {
        throw `Keine Verbindung zum Dornak-Kern: ${String(error)}`;
      }
      if (!response.ok) throw await errorText(response);
      if ((response.headers.get("Content-Type") ?? "").startsWith("application/octet-stream")) {
        return response.arrayBuffer();
      }
      const text = await response.text();
      return text === "" ? null : JSON.parse(text);
    },

    async listen(event: string, handler: (payload: unknown, to: string | null) => void): Promise<Unlisten> {
      let set = listeners.get(event);
      if (set === undefined) {
        set = new Set();
        listeners.set(event, set);
      }
      // A wrapper per subscription: the same handler subscribed twice is two subscriptions.
      const subscription = (payload: unknown, to: string | null) => handler(payload, to);
      set.add(subscription);
      return () => {
        set.delete(subscription);
      };
    },

    label(): string {
      return nativeLabel(target) ?? "";
    },
  };
}

// The native transport: request shapes, answers, errors as plain strings, events, the label.
import { describe, expect, it, vi } from "vitest";
import { BRIDGE_KEY, createNativeBridge, encodePayload, EVENT_KEY, LABEL_KEY } from "./transport";

type Call = { url: string; init: RequestInit };

function fakeFetch(answer: () => Response) {
  const calls: Call[] = [];
  const impl = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    calls.push({ url: String(url), init: init ?? {} });
    return answer();
  });
  return { calls, impl: impl as unknown as typeof fetch };
}

function json(value: unknown, status = 200) {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
}

describe("native transport", () => {
  it("sends JSON arguments and receives the JSON value", async () => {
    const net = fakeFetch(() => json({ id: 3, width: 10, height: 5, scale: 2 }));
    const bridge = createNativeBridge({}, net.impl);
    await expect(bridge.invoke("current_shot")).resolves.toEqual({ id: 3, width: 10, height: 5, scale: 2 });
    await bridge.invoke("shot_png", { id: 7 });
    expect(net.calls[0].url).toBe("ipc://localhost/current_shot");
    expect(net.calls[0].init.body).toBe("{}");
    expect(net.calls[1].init.body).toBe('{"id":7}');
    expect((net.calls[1].init.headers as Record<string, string>)["Content-Type"]).toBe("application/json");
    expect(net.calls[1].init.method).toBe("POST");
  });

  it("sends bytes as a Uint8Array with the caller's headers, never a Blob", async () => {
    const net = fakeFetch(() => json(null));
    const bridge = createNativeBridge({}, net.impl);
    const bytes = new Uint8Array([137, 80, 78, 71, 0, 255]);
    await bridge.invoke("pin_image", bytes.buffer, { headers: { "x-params": "%7B%22scale%22%3A2%7D" } });
    await bridge.invoke("pin_image", bytes.subarray(1, 3));
    const blob = new Blob([bytes], { type: "image/png" });
    await bridge.invoke("pin_image", blob as unknown as Uint8Array);
    for (const call of net.calls) expect(call.init.body).toBeInstanceOf(Uint8Array);
    expect([...(net.calls[0].init.body as Uint8Array)]).toEqual([...bytes]);
    expect([...(net.calls[1].init.body as Uint8Array)]).toEqual([80, 78]);
    expect([...(net.calls[2].init.body as Uint8Array)]).toEqual([...bytes]);
    const headers = net.calls[0].init.headers as Record<string, string>;
    expect(headers["x-params"]).toBe("%7B%22scale%22%3A2%7D");
    expect(headers["Content-Type"]).toBe("application/octet-stream");
  });

  it("receives a bytes answer as an ArrayBuffer", async () => {
    const net = fakeFetch(
      () => new Response(new Uint8Array([1, 2, 3]), { headers: { "Content-Type": "application/octet-stream" } }),
    );
    const answer = await createNativeBridge({}, net.impl).invoke("shot_png", { id: 1 });
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer as ArrayBuffer)]).toEqual([1, 2, 3]);
  });

  it("rejects with the core's error text as a plain string", async () => {
    const text = "invalid args `id` for command `shot_png`: command shot_png missing required key id";
    const bridge = createNativeBridge({}, fakeFetch(() => json(text, 400)).impl);
    await expect(bridge.invoke("shot_png", {})).rejects.toBe(text);
    const broken = createNativeBridge({}, (async () => {
      throw new TypeError("Load failed");
    }) as unknown as typeof fetch);
    await expect(broken.invoke("current_shot")).rejects.toBe(
      "Keine Verbindung zum Dornak-Kern: TypeError: Load failed",
    );
  });

  it("encodes the command name as a path segment", async () => {
    const net = fakeFetch(() => json(null));
    await createNativeBridge({}, net.impl).invoke("plugin:app|version");
    expect(net.calls[0].url).toBe("ipc://localhost/plugin%3Aapp%7Cversion");
  });

  it("delivers events to every subscription until it unsubscribes", async () => {
    const target: Record<symbol, unknown> = { [LABEL_KEY]: "pin-12" };
    const bridge = createNativeBridge(target, fakeFetch(() => json(null)).impl);
    expect(bridge.label()).toBe("pin-12");
    const seen: unknown[] = [];
    const handler = (payload: unknown) => seen.push(payload);
    const first = await bridge.listen("shot-ready", handler);
    await bridge.listen("shot-ready", handler);
    await bridge.listen("menu", () => seen.push("menu"));
    const receive = target[EVENT_KEY] as (event: string, payload: unknown) => void;
    receive("shot-ready", { id: 1 });
    first();
    receive("shot-ready", { id: 2 });
    receive("other", {});
    expect(seen).toEqual([{ id: 1 }, { id: 1 }, { id: 2 }]);
  });

  it("tells a subscription which window an event was addressed to", async () => {
    const target: Record<symbol, unknown> = {};
    const bridge = createNativeBridge(target, fakeFetch(() => json(null)).impl);
    const seen: unknown[] = [];
    await bridge.listen("menu", (payload, to) => seen.push([payload, to]));
    const receive = target[EVENT_KEY] as (event: string, payload: unknown, to?: string | null) => void;
    receive("menu", "save", "settings");
    receive("menu", "undo", null);
    receive("menu", "redo");
    expect(seen).toEqual([
      ["save", "settings"],
      ["undo", null],
      ["redo", null],
    ]);
  });

  it("keeps encodePayload's JSON for plain objects", async () => {
    await expect(encodePayload({ settings: { a: 1 } })).resolves.toEqual({
      body: '{"settings":{"a":1}}',
      contentType: "application/json",
    });
    expect(BRIDGE_KEY).toBe(Symbol.for("dornak.bridge"));
  });
});

// The stand-in for the native shell inside a browser page, installed by an init script before
// the page's own script runs. It plays the shell's side of the page transport: it labels the
// page, answers the POSTs to ipc://localhost/<command> in place of the network, and delivers
// events through the page's event slot, so that the page's own transport runs as it does in
// Dornak's web views.
//
// A call with a raw body records its length, and the size of a PNG body; the body itself is kept
// in window.__dornakBodies under the call's index. Events go out with the window they are
// addressed to, as the shell sends them.
//
// The window label is the query key "label" of the page's address when present (so that one
// page can be reloaded as several windows), else the one given. Answers are JSON values keyed
// by command; { "reject": text } answers with that error text, { "bytesBase64": text } with those
// raw bytes, { "hold": true } never. window.__dornakAnswer(command, answer) replaces an answer
// while the page runs. Serialised into the page: it must not use anything from outside its own
// body.
export function installStandInBridge({ label: givenLabel, answers }) {
  const label = new URLSearchParams(location.search).get("label") ?? givenLabel;
  const IPC = "ipc://localhost/";
  const calls = [];
  const bodies = [];
  window[Symbol.for("dornak.label")] = label;
  window.__dornakCalls = calls;
  window.__dornakBodies = bodies;
  window.__dornakEmit = (event, payload, target = null) => window[Symbol.for("dornak.event")]?.(event, payload, target);
  window.__dornakAnswer = (command, answer) => {
    answers[command] = answer;
  };

  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    if (!url.startsWith(IPC)) return realFetch(input, init);
    const command = decodeURIComponent(url.slice(IPC.length));
    const headers = Object.fromEntries(new Headers(init.headers ?? {}).entries());
    const body = init.body;
    let args;
    if (headers["content-type"] === "application/json") args = JSON.parse(body);
    else {
      args = { bytes: body?.byteLength ?? 0 };
      const b = body instanceof Uint8Array ? body : null;
      if (b !== null) bodies[calls.length] = b.slice();
      if (b !== null && b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) {
        const u32 = (at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
        args.png = { width: u32(16), height: u32(20) };
      }
    }
    calls.push({ command, args, headers });
    const json = (value, status = 200) =>
      new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });
    if (!(command in answers)) return json(`Command ${command} not found`, 400);
    const answer = answers[command];
    if (answer && typeof answer === "object" && "reject" in answer) return json(answer.reject, 400);
    if (answer && typeof answer === "object" && "hold" in answer) return new Promise(() => {});
    if (answer && typeof answer === "object" && "bytesBase64" in answer) {
      const bytes = Uint8Array.from(atob(answer.bytesBase64), (c) => c.charCodeAt(0));
      return new Response(bytes, { headers: { "Content-Type": "application/octet-stream" } });
    }
    return json(answer ?? null);
  };
}

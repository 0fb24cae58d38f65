// The stand-in for the native shell's bridge inside a browser page, installed by an init script
// before the page's own script runs. It has the shape of the page's bridge (invoke, listen,
// label) and hands itself over as `window.dornakBridge`. The window label is the query key
// "label" of the page's address when present (so that one page can be reloaded as several
// windows), else the one given. Serialised into the page: it must not use anything from
// outside its own body.
export function installStandInBridge({ label: givenLabel, answers }) {
  const label = new URLSearchParams(location.search).get("label") ?? givenLabel;
  const listeners = new Map();
  const calls = [];
  window.__dornakCalls = calls;
  window.__dornakEmit = (event, payload) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  window.dornakBridge = {
    invoke(command, payload, options) {
      const args = payload instanceof Uint8Array || payload instanceof ArrayBuffer ? { bytes: payload.byteLength } : payload;
      calls.push({ command, args: args ?? null, headers: options?.headers ?? {} });
      // Answers are JSON values, keyed by command; { "reject": text } stands for a failure.
      if (!(command in answers)) return Promise.reject(`Command ${command} not found`);
      const answer = answers[command];
      if (answer && typeof answer === "object" && "reject" in answer) return Promise.reject(answer.reject);
      return Promise.resolve(structuredClone(answer));
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const entry = (payload) => handler(payload);
      set.add(entry);
      return Promise.resolve(() => set.delete(entry));
    },
    label() {
      return label;
    },
  };
}

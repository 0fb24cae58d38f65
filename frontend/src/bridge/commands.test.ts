// The wrappers against the shared contract: command names, argument keys, bodies with their
// "x-params", answers, events, and the core's error texts passed on unchanged.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import * as api from "./commands";
import { defaultSettings } from "../testing/settings";
import { installStandIn, type StandInBridge } from "../testing/standInBridge";

interface ContractCommand {
  name: string;
  runs: "main" | "task";
  args: Record<string, string>;
  body?: string;
  answer: string;
  wrapper: string | null;
}
interface Contract {
  commands: ContractCommand[];
  builtins: { name: string; args: Record<string, string>; answer: string; wrapper: string }[];
  events: { name: string; payload: string; subscription: string | null }[];
  records: Record<string, Record<string, string>>;
  tagged: Record<string, { tag: string; variants: Record<string, Record<string, string>> }>;
  enums: Record<string, string[]>;
  xParams: { command: string; params: { scale: number; target?: unknown }; header: string }[];
}

const contract: Contract = JSON.parse(readFileSync(resolve(__dirname, "../../../contract/bridge.json"), "utf8"));

// Whether a value has the shape that a type of the contract's notation describes.
function conforms(value: unknown, type: string): boolean {
  if (type.startsWith("?")) return value === null || conforms(value, type.slice(1));
  if (type.startsWith("[")) return Array.isArray(value) && value.every((v) => conforms(v, type.slice(1, -1)));
  switch (type) {
    case "null":
      return value === null;
    case "bool":
      return typeof value === "boolean";
    case "string":
    case "path":
      return typeof value === "string";
    case "u32":
    case "u64":
      return Number.isInteger(value) && (value as number) >= 0 && (type === "u64" || (value as number) <= 0xffffffff);
    case "f64":
      return typeof value === "number";
    case "object":
      return typeof value === "object" && value !== null;
  }
  if (contract.enums[type]) return contract.enums[type].includes(value as string);
  const isObject = typeof value === "object" && value !== null && !Array.isArray(value);
  const fields = (record: Record<string, string>, extra: string[] = []) =>
    isObject &&
    Object.keys(value).every((k) => k in record || extra.includes(k)) &&
    Object.entries(record).every(([k, t]) => conforms((value as Record<string, unknown>)[k], t));
  const tagged = contract.tagged[type];
  if (tagged) {
    const variant = isObject ? tagged.variants[(value as Record<string, unknown>)[tagged.tag] as string] : undefined;
    return variant !== undefined && fields(variant, [tagged.tag]);
  }
  const record = contract.records[type];
  if (record) return fields(record);
  throw new Error(`type ${type} is not in the contract`);
}

// A value of the type, for the stand-in's answers and the events' payloads.
function sample(type: string): unknown {
  if (type.startsWith("?")) return sample(type.slice(1));
  if (type.startsWith("[")) return [sample(type.slice(1, -1))];
  const primitives: Record<string, unknown> = {
    null: null,
    none: null,
    bool: true,
    string: "Text",
    path: "/tmp/Bild.png",
    u32: 7,
    u64: 9,
    f64: 1.5,
    object: {},
  };
  if (type in primitives) return primitives[type];
  if (contract.enums[type]) return contract.enums[type][0];
  const tagged = contract.tagged[type];
  if (tagged) {
    const [kind, fields] = Object.entries(tagged.variants).at(-1)!;
    return { [tagged.tag]: kind, ...Object.fromEntries(Object.entries(fields).map(([k, t]) => [k, sample(t)])) };
  }
  return Object.fromEntries(Object.entries(contract.records[type]).map(([k, t]) => [k, sample(t)]));
}

const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// How the views call each wrapper.
const invocations: Record<string, () => Promise<unknown>> = {
  currentShot: () => api.currentShot(),
  shotPng: () => api.shotPng(7),
  runAction: () => api.runAction("capture-area"),
  getSettings: () => api.getSettings(),
  setSettings: () => api.setSettings(defaultSettings()),
  suspendHotkeys: () => api.suspendHotkeys(),
  resumeHotkeys: () => api.resumeHotkeys(),
  chooseSaveFolder: () => api.chooseSaveFolder(),
  saveFolder: () => api.saveFolder(),
  overlayInfo: () => api.overlayInfo(),
  overlayReady: () => api.overlayReady(),
  overlayFinish: () => api.overlayFinish({ kind: "area", rect: { x: 1, y: 2, width: 30, height: 40 } }),
  exportImage: () => api.exportImage(png, 2, { kind: "saveAs", path: "/tmp/Bild.png" }),
  exportShot: () => api.exportShot(3, { kind: "copy" }),
  recognizeText: () => api.recognizeText(png),
  pinImage: () => api.pinImage(png, 2),
  pinShot: () => api.pinShot(),
  editCurrent: () => api.editCurrent(),
  openImages: () => api.openImages(["/tmp/a.png", "/tmp/b.png"]),
  closeWindow: () => api.closeWindow(),
  copyText: () => api.copyText("Hallo"),
  screenAccess: () => api.screenAccess(),
  openScreenAccessSettings: () => api.openScreenAccessSettings(),
  restartApp: () => api.restartApp(),
  checkForUpdate: () => api.checkForUpdate(),
  availableUpdate: () => api.availableUpdate(),
  installUpdate: () => api.installUpdate(),
  showSaveDialog: () =>
    api.showSaveDialog({ defaultPath: "Bild.png", filters: [{ name: "PNG", extensions: ["png"] }] }),
  setWindowSize: () => api.setWindowSize(600, 400),
  startDragging: () => api.startDragging(),
  appVersion: () => api.appVersion(),
};

// Wrappers whose callers receive nothing, whatever the core answers.
const givesNothing = new Set([
  "runAction",
  "suspendHotkeys",
  "resumeHotkeys",
  "overlayReady",
  "overlayFinish",
  "pinImage",
  "editCurrent",
  "openImages",
  "closeWindow",
  "copyText",
  "openScreenAccessSettings",
  "restartApp",
  "installUpdate",
  "setWindowSize",
  "startDragging",
]);

const wrapped = [
  ...contract.commands.filter((c) => c.wrapper !== null),
  ...contract.builtins.map((b) => ({ ...b, runs: "main" as const })),
] as (ContractCommand & { wrapper: string })[];

let standIn: StandInBridge;
beforeEach(() => {
  standIn = installStandIn();
});

function xParams(call: { options?: { headers?: Record<string, string> } }): string | undefined {
  return call.options?.headers?.["x-params"];
}

describe("command wrappers", () => {
  it("cover every command of the contract but shot_info, and nothing else", () => {
    expect(contract.commands).toHaveLength(28);
    expect(contract.commands.filter((c) => c.wrapper === null).map((c) => c.name)).toEqual(["shot_info"]);
    expect(Object.keys(invocations).sort()).toEqual(wrapped.map((c) => c.wrapper).sort());
    for (const c of wrapped) expect(typeof (api as Record<string, unknown>)[c.wrapper], c.wrapper).toBe("function");
  });

  it.each(wrapped.map((c) => [c.wrapper, c] as const))(
    "%s sends its command with the contract's keys",
    async (wrapper, c) => {
      standIn.answer(c.name, c.answer === "bytes" ? png.buffer : sample(c.answer));
      const result = await invocations[wrapper]();

      expect(standIn.calls.map((call) => call.command)).toEqual([c.name]);
      const [call] = standIn.calls;
      if (c.body) {
        expect(call.payload).toBeInstanceOf(Uint8Array);
        expect([...(call.payload as Uint8Array)]).toEqual([...png]);
        const params = JSON.parse(decodeURIComponent(xParams(call)!));
        expect(conforms(params, c.body), JSON.stringify(params)).toBe(true);
      } else {
        const args = call.payload as Record<string, unknown>;
        expect(Object.keys(args)).toEqual(Object.keys(c.args));
        for (const [key, type] of Object.entries(c.args))
          expect(conforms(args[key], type), `${key}: ${type}`).toBe(true);
        expect(xParams(call)).toBeUndefined();
      }

      if (givesNothing.has(wrapper)) expect(result).toBeUndefined();
      else if (c.answer === "bytes") {
        expect(result).toBeInstanceOf(Blob);
        expect((result as Blob).type).toBe("image/png");
        expect([...new Uint8Array(await (result as Blob).arrayBuffer())]).toEqual([...png]);
      } else expect(result).toEqual(sample(c.answer));
    },
  );

  it.each(wrapped.map((c) => [c.wrapper, c.name] as const))(
    "%s passes the core's error text on as the plain string",
    async (wrapper, name) => {
      const text = `Bild 7 ist nicht mehr vorhanden (${name})`;
      standIn.fail(name, text);
      await expect(invocations[wrapper]()).rejects.toBe(text);
    },
  );

  it("sends an image given as a Blob as plain bytes", async () => {
    standIn.answer("pin_image", null);
    await api.pinImage(new Blob([png], { type: "image/png" }), 1);
    const [call] = standIn.calls;
    expect(call.payload).toBeInstanceOf(Uint8Array);
    expect([...(call.payload as Uint8Array)]).toEqual([...png]);
  });
});

describe("x-params", () => {
  it.each(contract.xParams.map((x) => [x.header, x] as const))("encodes the contract's case %s", async (header, x) => {
    standIn.answer(x.command, null);
    if (x.command === "pin_image") await api.pinImage(png, x.params.scale);
    else await api.exportImage(png, x.params.scale, x.params.target as never);
    expect(xParams(standIn.calls[0])).toBe(header);
  });

  it.each([
    [{ scale: 2 }, "%7B%22scale%22%3A2%7D"],
    [{ path: "ä" }, "%7B%22path%22%3A%22%C3%A4%22%7D"],
    // "+" must not be left for the core to read as a space, nor a space be written as "+".
    [{ path: "a+b c" }, "%7B%22path%22%3A%22a%2Bb%20c%22%7D"],
    [{ path: "-_.!~*'()" }, "%7B%22path%22%3A%22-_.!~*'()%22%7D"],
    [{ path: "%41" }, "%7B%22path%22%3A%22%2541%22%7D"],
  ])("encodes %j as %s", (params, header) => {
    expect(api.encodeParams(params)).toBe(header);
  });

  it("sends recognition with the scale 1, whatever the image's scale", async () => {
    standIn.answer("recognize_text", { found: "nothing", text: "" });
    await api.recognizeText(png);
    expect(xParams(standIn.calls[0])).toBe("%7B%22scale%22%3A1%7D");
  });
});

describe("event subscriptions", () => {
  const subscribed = contract.events.filter((e) => e.subscription !== null);

  it.each(subscribed.map((e) => [e.subscription!, e] as const))(
    "%s hands the payload over and unsubscribes",
    async (name, e) => {
      const received: unknown[][] = [];
      const subscribe = (api as Record<string, unknown>)[name] as (h: (...a: unknown[]) => void) => Promise<() => void>;
      const unlisten = await subscribe((...args) => received.push(args));
      expect(standIn.listenerCount(e.name)).toBe(1);

      const payload = sample(e.payload);
      standIn.emit(e.name, payload);
      expect(received).toEqual(e.payload === "null" ? [[]] : [[payload]]);

      unlisten();
      expect(standIn.listenerCount(e.name)).toBe(0);
    },
  );
});

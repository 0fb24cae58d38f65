// The settings record as a first start writes it, for tests: the contract's, which the core's
// tests check the core's defaults against.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Settings } from "../bridge/types";

const FIRST_START: Settings = JSON.parse(
  readFileSync(resolve(__dirname, "../../../contract/bridge.json"), "utf8"),
).firstStartSettings;

export function defaultSettings(): Settings {
  return structuredClone(FIRST_START);
}

// The editor's model stands apart from the page: it imports neither React nor the page shell or
// the views, so that it can be drawn and tested without a window.
import { readFileSync, readdirSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const EDITOR = resolve(__dirname, "../../src/editor");

describe("the editor model", () => {
  it("imports only itself, the shared guard and the bridge's types", () => {
    const imports = readdirSync(EDITOR)
      .filter((name) => name.endsWith(".ts") && !name.endsWith(".test.ts"))
      .flatMap((name) =>
        [...readFileSync(resolve(EDITOR, name), "utf8").matchAll(/^import[^;]*?from "([^"]+)"/gms)].map(
          (m) => `${name}: ${m[1]}`,
        ),
      );
    expect(imports.length).toBeGreaterThan(0);
    const outside = imports.filter((line) => !/: (\.\/|\.\.\/shared\/|\.\.\/bridge\/types$)/.test(line));
    expect(outside).toEqual([]);
  });
});

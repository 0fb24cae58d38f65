// The page's entry document keeps what the embedded page needs: German, one module script.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

describe("index.html", () => {
  const html = readFileSync(resolve(__dirname, "../../index.html"), "utf8");
  it("is German, titled Dornak, with one module script and no inline script", () => {
    expect(html).toContain('<html lang="de">');
    expect(html).toContain("<title>Dornak</title>");
    const scripts = html.match(/<script[^>]*>/g) ?? [];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toContain('type="module"');
    expect(scripts[0]).toContain("src=");
  });
});

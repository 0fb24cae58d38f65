// Builds the editor's test page with Vite into a temporary folder, serves it from 127.0.0.1 and
// opens it in Debian's Chromium (the front end's shared launcher and server). Nothing is
// downloaded: the browser is the system's own.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { launchChromium, serveFolder } from "../browser/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// Builds the test page into `outDir` (also used by the web view benchmark, bench/editor_bench).
export async function buildTestPage(outDir) {
  await build({
    configFile: false,
    root: path.join(here, "page"),
    logLevel: "error",
    build: { outDir, emptyOutDir: true, modulePreload: false, minify: false },
  });
}

export async function openTestPage() {
  const outDir = mkdtempSync(path.join(tmpdir(), "dornak-editor-page-"));
  const cleanups = [() => rmSync(outDir, { recursive: true, force: true })];
  const close = async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  };
  try {
    await buildTestPage(outDir);
    const server = await serveFolder(outDir);
    cleanups.push(() => server.close());
    const browser = await launchChromium();
    cleanups.push(() => browser.close());
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    if (process.env.EDITOR_TEST_CONSOLE) page.on("console", (m) => console.log("page:", m.text()));
    page.on("pageerror", (error) => console.error("page error:", error));
    await page.goto(server.url("/index.html"));
    await page.waitForFunction(() => window.editorTest !== undefined, null, { timeout: 30000 });
    return { page, close };
  } catch (error) {
    await close();
    throw error;
  }
}

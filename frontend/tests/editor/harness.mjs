// Serves the editor's test page from 127.0.0.1 with Vite and opens it in Debian's Chromium.
// Nothing is downloaded: the browser is the system's own.

import { fileURLToPath } from "node:url";
import path from "node:path";
import { createServer } from "vite";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, "../..");

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function openTestPage() {
  const server = await createServer({
    configFile: false,
    root: path.join(here, "page"),
    logLevel: "error",
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false, ws: false, fs: { allow: [frontend] } },
  });
  await server.listen();
  const address = server.httpServer.address();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
  });
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    if (process.env.EDITOR_TEST_CONSOLE) page.on("console", (m) => console.log("page:", m.text()));
    page.on("pageerror", (error) => console.error("page error:", error));
    await page.goto(`http://127.0.0.1:${address.port}/index.html`);
    await page.waitForFunction(() => window.editorTest !== undefined, null, { timeout: 30000 });
    return {
      page,
      async close() {
        await browser.close();
        await server.close();
      },
    };
  } catch (error) {
    await browser.close();
    await server.close();
    throw error;
  }
}

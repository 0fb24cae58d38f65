// Headless Chromium for the front end's browser tests: Debian's chromium driven by
// playwright-core (nothing downloads a browser), a loopback server that serves a folder the way
// the shell serves the embedded page (same fallbacks, the page's content security policy with
// the hashes of its scripts), and a page opener that collects console errors and policy
// violations.
//
//   const built = builtPageInChromium(); // in a test file or suite, before its tests
//   const { page, problems } = await openPage(built.browser, built.server.url("/"), { label: "pin-12" });
import { createHash } from "node:crypto";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, relative, resolve, sep } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { installStandInBridge } from "./stand-in.mjs";

export const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const DIST = join(FRONTEND, "dist");
export const CHROMIUM = process.env.DORNAK_CHROMIUM || "/usr/bin/chromium";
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

const CONTRACT = JSON.parse(readFileSync(new URL("../../../contract/bridge.json", import.meta.url), "utf8"));

// The policy the core configures for the page (from the contract, which the core's tests check it
// against); HTML answers add "script-src" with the hashes.
export const POLICY = CONTRACT.contentSecurityPolicy;

// The settings as a first start writes them (the contract's, which the core's tests check too).
export const FIRST_START_SETTINGS = Object.freeze(CONTRACT.firstStartSettings);

export function launchChromium(options = {}) {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, ...options });
}

// Chromium and a server of the built page (DIST) for the tests of one file or suite: started
// before them and stopped after; `browser` and `server` are there while the tests run.
export function builtPageInChromium() {
  const built = { browser: null, server: null };
  before(async () => {
    built.browser = await launchChromium();
    built.server = await serveFolder(DIST);
  });
  after(async () => {
    await built.browser?.close();
    await built.server?.close();
  });
  return built;
}

function filesUnder(folder) {
  return readdirSync(folder, { recursive: true })
    .map((name) => join(folder, String(name)))
    .filter((path) => statSync(path).isFile());
}

// One "'sha256-…'" source per JavaScript file of the folder, over the file's bytes.
export function scriptHashes(folder) {
  return filesUnder(folder)
    .filter((path) => path.endsWith(".js"))
    .sort()
    .map((path) => `'sha256-${createHash("sha256").update(readFileSync(path)).digest("base64")}'`);
}

export function pagePolicy(hashes) {
  return `${POLICY}; script-src 'self' ${hashes.join(" ")}`;
}

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".json": "application/json",
  ".svg": "image/svg+xml",
};

// Resolves a request path as the shell does: one trailing "/" off, percent-decoded, then the
// file, the file with ".html", the folder's index.html, and finally the page itself.
function resolvePath(folder, urlPath) {
  let path = urlPath.endsWith("/") ? urlPath.slice(0, -1) : urlPath;
  try {
    path = decodeURIComponent(path);
  } catch {
    // Left as sent; it will not name a file.
  }
  path = path.startsWith("/") ? path.slice(1) : path;
  if (path === "") path = "index.html";
  for (const candidate of [path, `${path}.html`, `${path}/index.html`]) {
    const full = resolve(folder, candidate);
    if (!full.startsWith(folder + sep)) continue;
    if (existsSync(full) && statSync(full).isFile()) return full;
  }
  return join(folder, "index.html");
}

// Serves `folder` on 127.0.0.1 at a free port. HTML answers carry the page's policy (by default
// with the hashes of the folder's scripts, computed once at start); other answers carry none.
export async function serveFolder(folder, { policy = pagePolicy(scriptHashes(folder)) } = {}) {
  const root = resolve(folder);
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    const file = resolvePath(root, url.pathname);
    const type = CONTENT_TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers);
    response.end(readFileSync(file));
  });
  await new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", done);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    policy,
    url: (path = "/") => origin + path,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

// Opens `url` in a fresh context with the stand-in of the shell installed before the page's script
// runs (telling it the window label and the answers to give). `problems` collects console
// errors, uncaught page errors, failed requests and content-security-policy violations.
export async function openPage(browser, url, { label = "editor", answers = {}, viewport } = {}) {
  const context = await browser.newContext(viewport ? { viewport } : {});
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("requestfailed", (request) => {
    // Cancelled, not failed: a font the previous document was still loading when the test went to
    // the next one. Blocked and refused requests fail with other reasons.
    if (request.failure()?.errorText === "net::ERR_ABORTED") return;
    problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`);
  });
  await page.exposeFunction("__dornakPolicyViolation", (text) => problems.push(`policy: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__dornakPolicyViolation(`${event.violatedDirective} blocked ${event.blockedURI || "inline"}`);
    });
  });
  await page.addInitScript(installStandInBridge, { label, answers });
  const response = await page.goto(url, { waitUntil: "load" });
  return { context, page, response, problems, close: () => context.close() };
}

// The calls the page made through the stand-in bridge so far.
export function bridgeCalls(page) {
  return page.evaluate(() => window.__dornakCalls);
}

// Waits until the page has made no call for `ms` (an export takes a moment to render, a busy
// machine longer); a test that checks that something made no call waits so, not a fixed time.
export async function callsSettled(page, ms = 250) {
  let seen = -1;
  for (;;) {
    const now = (await bridgeCalls(page)).length;
    if (now === seen) return now;
    seen = now;
    await page.waitForTimeout(ms);
  }
}

// The raw body of the page's call number `index` (in the order of bridgeCalls), as a Buffer.
export async function callBody(page, index) {
  const text = await page.evaluate((i) => {
    const body = window.__dornakBodies[i];
    let binary = "";
    for (let at = 0; at < body.length; at += 0x8000) binary += String.fromCharCode(...body.subarray(at, at + 0x8000));
    return btoa(binary);
  }, index);
  return Buffer.from(text, "base64");
}

// Replaces the stand-in's answer to `command` (same forms as the answers given to openPage).
export function setAnswer(page, command, answer) {
  return page.evaluate(([name, value]) => window.__dornakAnswer(name, value), [command, answer]);
}

// Sends an event to the page through the stand-in bridge, addressed to the window `target`
// (null: to all windows).
export function emitEvent(page, event, payload = null, target = null) {
  return page.evaluate(([name, value, to]) => window.__dornakEmit(name, value, to), [event, payload, target]);
}

export function relativeFiles(folder) {
  return filesUnder(folder)
    .map((path) => relative(folder, path).split(sep).join("/"))
    .sort();
}

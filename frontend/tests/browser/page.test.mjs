// The built page in headless Chromium behind a loopback server that sends the page's policy:
// the build's files, and the view chosen for each window label with no error and no violation.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, it } from "node:test";
import { DIST, FIRST_START_SETTINGS, bridgeCalls, builtPageInChromium, openPage, relativeFiles } from "./harness.mjs";

describe("the built page", () => {
  it("is one page, one script, one style sheet, two fonts and the icon", () => {
    const files = relativeFiles(DIST);
    const kinds = {
      sheet: /^assets\/index-[\w-]{8}\.css$/,
      script: /^assets\/index-[\w-]{8}\.js$/,
      latinExt: /^assets\/inter-latin-ext-wght-normal-[\w-]{8}\.woff2$/,
      latin: /^assets\/inter-latin-wght-normal-[\w-]{8}\.woff2$/,
      icon: /^icon\.png$/,
      page: /^index\.html$/,
    };
    const found = Object.fromEntries(
      Object.entries(kinds).map(([kind, pattern]) => {
        const matching = files.filter((file) => pattern.test(file));
        assert.equal(matching.length, 1, `${kind} in ${files.join(", ")}`);
        return [kind, matching[0]];
      }),
    );
    assert.equal(files.length, Object.keys(kinds).length, files.join(", "));

    const html = readFileSync(join(DIST, "index.html"), "utf8");
    assert.match(html, /<html lang="de">/);
    assert.match(html, /<title>Dornak<\/title>/);
    const scripts = html.match(/<script[^>]*>[^<]*<\/script>/g) ?? [];
    assert.equal(scripts.length, 1);
    assert.match(scripts[0], /^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>$/);
    assert.equal(html.match(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/g)?.length, 1);
    assert.doesNotMatch(html, /<style|nonce/);

    assert.ok(html.includes(`src="/${found.script}"`) && html.includes(`href="/${found.sheet}"`));
    const css = readFileSync(join(DIST, found.sheet), "utf8");
    assert.ok(
      css.includes(`url(/${found.latin})`) && css.includes(`url(/${found.latinExt})`),
      "the sheet loads both fonts",
    );

    const icon = readFileSync(join(DIST, "icon.png"));
    assert.equal(icon.subarray(12, 16).toString("ascii"), "IHDR");
    assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20), icon[24], icon[25]], [256, 256, 8, 6]);
  });
});

const QUIET_ANSWERS = {
  current_shot: null,
  pin_shot: null,
  overlay_info: null,
  screen_access: "denied",
  get_settings: FIRST_START_SETTINGS,
};

describe("window router in Chromium", () => {
  const built = builtPageInChromium();
  let opened;
  before(async () => {
    // What the views ask for at start: nothing to show yet, and the first start's settings.
    opened = await openPage(built.browser, built.server.url("/"), { answers: QUIET_ANSWERS });
  });

  const cases = [
    ["pin-12", "PinView", "pin"],
    ["recording-frame", "RecordingFrameView", "recording-frame"],
    ["recording-bar", "RecordingBarView", "recording-bar"],
    ["settings", "SettingsView", "settings"],
    ["thumbnail", "ThumbnailView", "thumbnail"],
    ["welcome", "WelcomeView", "welcome"],
    ["permission", "PermissionView", "permission"],
  ];
  for (const [label, view, dataView] of cases) {
    it(`shows ${view} for ${label} under the policy`, async () => {
      const { page, problems } = opened;
      problems.length = 0;
      const response = await page.goto(built.server.url(`/?label=${label}`), { waitUntil: "load" });
      assert.equal(response.headers()["content-security-policy"], built.server.policy);
      await page.waitForFunction(() => document.documentElement.dataset.view !== undefined);
      const seen = await page.evaluate(() => ({
        view: document.documentElement.dataset.view,
        platform: document.documentElement.dataset.platform,
        sheets: document.styleSheets.length,
      }));
      assert.deepEqual(seen, { view: dataView, platform: "windows", sheets: 1 }, view);
      // Time for the views' first calls to be answered.
      await page.waitForTimeout(100);
      assert.deepEqual(problems, []);
    });
  }

  it("loads both subsets of the font under the policy", async () => {
    const { page, problems } = opened;
    problems.length = 0;
    await page.goto(built.server.url("/?label=editor"), { waitUntil: "load" });
    const faces = await page.evaluate(async () => {
      // "A" lies in the Latin subset, "ŀ" only in the Latin-extended one.
      const loaded = await document.fonts.load("13px 'Inter Variable'", "Aŀ");
      return loaded.map((face) => `${face.family} ${face.status}`);
    });
    assert.deepEqual(faces, ["Inter Variable loaded", "Inter Variable loaded"]);
    assert.deepEqual(problems, []);
  });

  it("answers the page's own transport through the stand-in of the shell", async () => {
    const info = { id: 3, width: 40, height: 30, scale: 2 };
    const { page, problems, close } = await openPage(built.browser, built.server.url("/"), {
      // A pin with nothing to show: its view asks "pin_shot" once and then stays quiet.
      label: "pin-3",
      answers: { pin_shot: null, current_shot: info, run_action: { reject: "Unbekannte Aktion Capture-Area" } },
    });
    try {
      const seen = await page.evaluate(async () => {
        const native = window[Symbol.for("dornak.bridge")];
        const got = [];
        native.listen("shot-ready", (payload) => got.push(payload));
        window.__dornakEmit("shot-ready", { id: 4 });
        const failure = await native.invoke("run_action", { id: "Capture-Area" }).catch((e) => e);
        return { label: native.label(), answer: await native.invoke("current_shot"), failure, got };
      });
      assert.deepEqual(seen, {
        label: "pin-3",
        answer: info,
        failure: "Unbekannte Aktion Capture-Area",
        got: [{ id: 4 }],
      });
      const calls = (await bridgeCalls(page)).filter((c) => c.command !== "pin_shot");
      assert.deepEqual(
        calls.map((c) => [c.command, c.args]),
        [
          ["run_action", { id: "Capture-Area" }],
          ["current_shot", {}],
        ],
      );
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  // Without this, "no violation" above could mean the harness does not see them.
  it("sees a policy violation when one happens", async () => {
    const { page, problems } = opened;
    problems.length = 0;
    await page.goto(built.server.url("/?label=editor"), { waitUntil: "load" });
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.head.append(script);
    });
    for (let i = 0; i < 100 && !problems.some((p) => p.startsWith("policy: script-src")); i++)
      await page.waitForTimeout(20);
    assert.equal(await page.evaluate(() => window.inlineRan), undefined);
    assert.ok(
      problems.some((p) => p.startsWith("policy: script-src")),
      problems.join("\n"),
    );
  });
});

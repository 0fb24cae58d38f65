// The small windows and the settings in headless Chromium against the stand-in of the shell, each
// at its window size. Every view is photographed under a light and a dark desktop appearance into
// test-results/views/ for review; the two must be the same picture (the look is dark whatever the
// desktop says). No view may log an error or violate the page's policy.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import {
  DIST,
  FIRST_START_SETTINGS,
  FRONTEND,
  bridgeCalls,
  callsSettled,
  builtPageInChromium,
  emitEvent,
  openPage,
  setAnswer,
} from "./harness.mjs";
import { testPicture } from "./png-fixture.mjs";

const SHOTS = join(FRONTEND, "test-results", "views");
const PIN = { id: 12, width: 1200, height: 800, scale: 2 };
const PIN_PNG = testPicture(PIN.width, PIN.height);
const THUMB = { id: 3, width: 800, height: 600, scale: 1 };

mkdirSync(SHOTS, { recursive: true });
const built = builtPageInChromium();

async function open(label, { answers = {}, width, height, query = "" }) {
  const opened = await openPage(built.browser, built.server.url(`/?label=${label}${query}`), {
    label,
    answers,
    viewport: { width, height },
  });
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

// The transitions and finite animations running on the page, as "property or name on element".
const moving = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
      .map((a) => `${a.transitionProperty ?? a.animationName} on ${a.effect?.target?.outerHTML.slice(0, 60)}`),
  );

// Waits until the page is at rest: its fonts loaded and every transition or finite animation
// ended. A picture taken while a control still moves differs from the same page a moment later.
const atRest = (page) =>
  page.evaluate(async () => {
    await document.fonts.ready;
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
  });

// Light and dark, compared: the same pixels either way. Each picture is taken at rest; endless
// animations (the recording light's pulse) are held at their start by the screenshot itself.
async function photograph(page, name, { transparent = false } = {}) {
  const pictures = [];
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    await atRest(page);
    pictures.push(
      await page.screenshot({
        path: join(SHOTS, `${name}-${colorScheme}.png`),
        omitBackground: transparent,
        animations: "disabled",
      }),
    );
  }
  assert.ok(pictures[0].equals(pictures[1]), `${name} looks the same under a light and a dark desktop`);
}

const calls = async (page, ...commands) =>
  (await bridgeCalls(page)).filter((c) => commands.length === 0 || commands.includes(c.command));

async function waitForCall(page, command, count = 1) {
  for (let i = 0; i < 200; i++) {
    if ((await calls(page, command)).length >= count) return;
    await page.waitForTimeout(10);
  }
  assert.fail(`${command} was not called ${count} times`);
}

// The page's own background where the view does not paint: none for the floating windows.
const backgrounds = (page) =>
  page.evaluate(() => [document.documentElement, document.body].map((e) => getComputedStyle(e).backgroundColor));

const NONE = "rgba(0, 0, 0, 0)";
const ONYX = "rgb(8, 9, 10)";

describe("pin window", () => {
  it("shows the whole shot at its size in points on nothing, with its menu, and closes on Esc", async () => {
    const { page, problems, close } = await open("pin-12", {
      width: 600,
      height: 400,
      answers: {
        pin_shot: PIN,
        shot_png: { bytesBase64: PIN_PNG.toString("base64") },
        "plugin:window|set_size": null,
        "plugin:window|start_dragging": null,
        export_image: null,
        close_window: null,
      },
    });
    try {
      const image = await page.waitForSelector("img[alt='Angepinntes Bild']");
      await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, image);
      assert.deepEqual(await backgrounds(page), [NONE, NONE]);
      assert.deepEqual(
        await image.evaluate((img) => [
          img.getBoundingClientRect().width,
          img.getBoundingClientRect().height,
          img.naturalWidth,
        ]),
        [600, 400, 1200],
      );
      await photograph(page, "pin", { transparent: true });

      await page.mouse.click(120, 90, { button: "right" });
      const menu = await page.waitForSelector(".context-menu");
      assert.deepEqual(
        await menu.evaluate((m) => [m.getBoundingClientRect().left, m.getBoundingClientRect().top]),
        [120, 90],
      );
      assert.equal(await menu.evaluate((m) => getComputedStyle(m).backdropFilter), "blur(16px)");
      await photograph(page, "pin-menu", { transparent: true });

      await page.getByRole("menuitem", { name: "200 %" }).click();
      await waitForCall(page, "plugin:window|set_size");
      assert.deepEqual((await calls(page, "plugin:window|set_size"))[0].args, { width: 1200, height: 800 });

      await page.mouse.click(120, 90, { button: "right" });
      await page.getByRole("menuitem", { name: "Halbtransparent" }).click();
      await page.mouse.click(120, 90, { button: "right" });
      await page.getByRole("menuitem", { name: "Kopieren" }).click();
      await waitForCall(page, "export_image");
      const [copy] = await calls(page, "export_image");
      assert.equal(copy.args.bytes, PIN_PNG.length, "the captured PNG as it came");
      assert.deepEqual(JSON.parse(decodeURIComponent(copy.headers["x-params"])), {
        scale: 2,
        target: { kind: "copy" },
      });
      assert.equal(await page.locator(".pin").evaluate((p) => getComputedStyle(p).opacity), "0.5");

      await page.mouse.click(120, 90, { button: "right" });
      await page.keyboard.press("Escape");
      await waitForCall(page, "close_window");

      // A drag hands over to the shell only after a few pixels with the button held.
      await page.mouse.move(300, 200);
      await page.mouse.down();
      await page.mouse.move(302, 201);
      await page.waitForTimeout(50);
      assert.equal((await calls(page, "plugin:window|start_dragging")).length, 0);
      await page.mouse.move(340, 230, { steps: 4 });
      await waitForCall(page, "plugin:window|start_dragging");
      await page.mouse.up();
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

const THUMB_ANSWERS = {
  current_shot: THUMB,
  shot_png: { bytesBase64: testPicture(THUMB.width, THUMB.height).toString("base64") },
  get_settings: FIRST_START_SETTINGS,
  export_shot: null,
  close_window: null,
  edit_current: null,
};

describe("thumbnail window", () => {
  const answers = THUMB_ANSWERS;

  it("floats a card on nothing; copy, then close", async () => {
    // 260 wide; the image part 260 / (800 / 600) = 195 high, and the bar's 40.
    const { page, problems, close } = await open("thumbnail", { width: 260, height: 235, answers });
    try {
      await page.waitForSelector("img[alt='Aufnahme']");
      assert.deepEqual(await backgrounds(page), [NONE, NONE]);
      const card = await page.locator(".thumbnail").evaluate((c) => {
        const s = getComputedStyle(c);
        return [c.getBoundingClientRect().height, s.borderRadius, s.backdropFilter];
      });
      assert.deepEqual(card, [235, "10px", "blur(16px)"]);
      await photograph(page, "thumbnail", { transparent: true });

      await page.getByRole("button", { name: "Speichern" }).click();
      await page.getByText("Gespeichert").waitFor();
      await photograph(page, "thumbnail-saved", { transparent: true });

      await page.getByRole("button", { name: "Kopieren" }).click();
      await waitForCall(page, "close_window");
      assert.deepEqual(
        (await calls(page, "export_shot", "close_window")).map((c) => [c.command, c.args]),
        [
          ["export_shot", { id: 3, target: { kind: "save" } }],
          ["export_shot", { id: 3, target: { kind: "copy" } }],
          ["close_window", {}],
        ],
      );
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

describe("welcome window", () => {
  it("shows the three hot keys in the words of this platform, and each button does its part", async () => {
    const { page, problems, close } = await open("welcome", {
      width: 520,
      height: 500,
      answers: { get_settings: FIRST_START_SETTINGS, run_action: null, close_window: null },
    });
    try {
      await page.locator(".welcome-keys kbd").first().waitFor();
      assert.deepEqual(await page.locator(".welcome-keys dt").allTextContents(), [
        "Strg+Umschalt+2",
        "Strg+Umschalt+1",
        "Strg+Alt+O",
      ]);
      assert.deepEqual(await backgrounds(page), [ONYX, "rgba(0, 0, 0, 0)"]);
      // Everything fits the window.
      assert.ok(await page.evaluate(() => document.documentElement.scrollHeight <= 500));
      await photograph(page, "welcome");

      for (const name of ["Einstellungen", "Bereich aufnehmen", "Fertig"])
        await page.getByRole("button", { name }).click();
      await waitForCall(page, "close_window", 3);
      assert.deepEqual(
        (await calls(page, "run_action", "close_window")).map((c) => [c.command, c.args.id].filter(Boolean).join(" ")),
        ["run_action settings", "close_window", "run_action capture-area", "close_window", "close_window"],
      );
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

describe("permission window", () => {
  it("explains the grant and shows the status line once the core sees it", async () => {
    const { page, problems, close } = await open("permission", {
      width: 460,
      height: 360,
      answers: { screen_access: "denied" },
    });
    try {
      await page.getByRole("heading", { name: "Bildschirmaufnahme erlauben" }).waitFor();
      assert.equal(await page.locator(".status").count(), 0);
      await photograph(page, "permission");
      await setAnswer(page, "screen_access", "granted");
      await page.getByText("Freigabe erkannt. Bitte jetzt neu starten.").waitFor({ timeout: 4000 });
      assert.ok(await page.evaluate(() => document.documentElement.scrollHeight <= 360));
      await photograph(page, "permission-granted");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

describe("settings window", () => {
  const answers = {
    get_settings: FIRST_START_SETTINGS,
    set_settings: [],
    suspend_hotkeys: null,
    resume_hotkeys: [],
    choose_save_folder: null,
    "plugin:app|version": "0.4.0",
    available_update: null,
    check_for_update: null,
    install_update: { hold: true },
  };
  const heading = (page) => page.locator(".panel-title").textContent();

  it("opens on the tab of its address, follows the event, and shows each tab", async () => {
    const { page, problems, close } = await open("settings", { width: 820, height: 580, answers, query: "&tab=t3" });
    try {
      await page.locator(".panel-title").waitFor();
      assert.equal(await heading(page), "T3 Code");
      assert.equal(await page.locator(".tabs").evaluate((t) => t.getBoundingClientRect().width), 200);
      assert.deepEqual(await backgrounds(page), [ONYX, "rgba(0, 0, 0, 0)"]);
      await emitEvent(page, "settings-tab", "advanced");
      await page.getByRole("heading", { name: "Erweitert" }).waitFor();
      for (const [name, file] of [
        ["Allgemein", "general"],
        ["Tastenkürzel", "hotkeys"],
        ["T3 Code", "t3"],
        ["Updates", "updates"],
        ["Erweitert", "advanced"],
      ]) {
        await page.locator(".tabs").getByRole("button", { name }).click();
        await page.getByRole("heading", { name }).waitFor();
        // A tab shows its own controls as they are: none of them slides into its state.
        assert.deepEqual(await moving(page), [], `the tab ${name} opens with nothing moving`);
        if (name === "Updates") await page.getByText("Dornak ist auf dem neuesten Stand.").waitFor();
        await page.mouse.move(0, 0);
        await photograph(page, `settings-${file}`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("runs the update panel through found, downloading, installing and failed", async () => {
    const { page, problems, close } = await open("settings", {
      width: 820,
      height: 580,
      query: "&tab=updates",
      answers: { ...answers, available_update: { version: "0.5.0" } },
    });
    try {
      const status = page.locator("output");
      await page.getByText("Version 0.5.0: Starte …").waitFor();
      assert.equal(await page.getByText("0.4.0", { exact: true }).count(), 1);

      // A disabled button at its opacity, with no hover change.
      const button = page.getByRole("button", { name: "Nach Updates suchen" });
      const look = () =>
        button.evaluate((b) => [b.disabled, getComputedStyle(b).opacity, getComputedStyle(b).backgroundColor]);
      const idle = await look();
      await button.hover({ force: true });
      assert.deepEqual(await look(), idle);
      assert.deepEqual(idle, [true, "0.4", "rgb(20, 21, 22)"]);
      await photograph(page, "settings-update-found");

      await emitEvent(page, "update-progress", { downloaded: 3_000_000, total: 12_000_000 });
      assert.equal(await status.textContent(), "Version 0.5.0: Lade herunter … 25 % von 12,0 MB");
      await photograph(page, "settings-update-downloading");
      await emitEvent(page, "update-progress", { downloaded: 12_000_000, total: 12_000_000 });
      assert.equal(await status.textContent(), "Version 0.5.0: Installiere …");
      await photograph(page, "settings-update-installing");

      // The next visit finds the installation refused.
      await setAnswer(page, "install_update", {
        reject: "Während einer Bildschirmaufnahme wird kein Update installiert.",
      });
      await page.locator(".tabs").getByRole("button", { name: "Allgemein" }).click();
      await page.locator(".tabs").getByRole("button", { name: "Updates" }).click();
      await page.getByText("Während einer Bildschirmaufnahme wird kein Update installiert.").waitFor();
      assert.deepEqual(await look(), [false, "1", "rgb(20, 21, 22)"]);
      await button.hover();
      assert.equal((await look())[2], "rgb(35, 37, 42)", "an enabled button lights up under the pointer");
      await page.mouse.move(0, 0);
      await photograph(page, "settings-update-failed");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("reads the settings again on focus, records a shortcut, and lists what the core refused", async () => {
    const { page, problems, close } = await open("settings", { width: 820, height: 580, answers });
    try {
      const login = page.getByLabel("Beim Anmelden starten");
      await login.waitFor();
      assert.equal(await login.isChecked(), false);
      await setAnswer(page, "get_settings", { ...FIRST_START_SETTINGS, launchAtLogin: true });
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForFunction(() =>
        [...document.querySelectorAll("label")].some(
          (l) => l.textContent === "Beim Anmelden starten" && l.querySelector("input").checked,
        ),
      );
      await page.getByLabel("Kopieren").click();
      await waitForCall(page, "set_settings");
      const [first] = await calls(page, "set_settings");
      assert.deepEqual(first.args.settings, {
        ...FIRST_START_SETTINGS,
        launchAtLogin: true,
        afterCapture: { show: true, copy: true, save: false },
      });

      await setAnswer(page, "set_settings", ["Control+Shift+KeyA: Die Tastenkombination ist belegt"]);
      await page.locator(".tabs").getByRole("button", { name: "Tastenkürzel" }).click();
      await page.getByRole("button", { name: "Strg+Umschalt+2" }).click();
      await page.getByRole("button", { name: "Kürzel drücken …" }).waitFor();
      await waitForCall(page, "suspend_hotkeys");
      await photograph(page, "settings-recording");
      await page.keyboard.press("Shift");
      await page.keyboard.press("Control+Shift+A");
      await waitForCall(page, "resume_hotkeys");
      const order = (await calls(page, "suspend_hotkeys", "set_settings", "resume_hotkeys")).map((c) => c.command);
      assert.deepEqual(order, ["set_settings", "suspend_hotkeys", "set_settings", "resume_hotkeys"]);
      assert.equal((await calls(page, "set_settings"))[1].args.settings.hotkeys.area, "Control+Shift+KeyA");
      await page.getByText("Kürzel nicht verfügbar: Control+Shift+KeyA: Die Tastenkombination ist belegt").waitFor();
      assert.equal(await page.locator(".problems").evaluate((p) => getComputedStyle(p).color), "rgb(255, 107, 107)");
      await page.mouse.move(0, 0);
      await photograph(page, "settings-problems");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

describe("a click leaves no control to press again", () => {
  // Clicks every control of a view as the mouse does, then presses Return and Space: the focus is
  // on none of them, and the keys call nothing and change no setting.
  async function clickEach(page, selector) {
    const count = await page.locator(selector).count();
    assert.ok(count > 0, selector);
    for (let i = 0; i < count; i++) {
      const target = await page.locator(selector).nth(i);
      const name = (await target.getAttribute("title")) ?? (await target.textContent());
      const box = await target.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      const before = await callsSettled(page);
      const focused = await page.evaluate(() =>
        document.activeElement === document.body ? null : document.activeElement.outerHTML.slice(0, 80),
      );
      assert.equal(focused, null, `a click on "${name}" left the focus there`);
      await page.keyboard.press("Enter");
      await page.keyboard.press(" ");
      await callsSettled(page);
      const made = (await calls(page)).slice(before).map((c) => c.command);
      assert.deepEqual(made, [], `Return and Space after a click on "${name}"`);
    }
  }

  it("in the settings, and Tab still reaches the controls", async () => {
    const answers = {
      get_settings: FIRST_START_SETTINGS,
      set_settings: [],
      choose_save_folder: null,
      "plugin:app|version": "0.4.0",
      available_update: null,
      check_for_update: null,
    };
    const { page, problems, close } = await open("settings", { width: 820, height: 580, answers });
    try {
      await page.locator(".panel-title").waitFor();
      await clickEach(page, ".panel button, .panel label.check");
      await clickEach(page, ".tabs button");
      await page.keyboard.press("Tab");
      assert.match(await page.evaluate(() => document.activeElement.tagName), /^(BUTTON|SELECT|INPUT)$/);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  for (const [label, selector, size, answers] of [
    ["thumbnail", ".thumbnail button", [260, 235], THUMB_ANSWERS],
    ["pin-12", ".pin-surface", [600, 400], { pin_shot: PIN, shot_png: { bytesBase64: PIN_PNG.toString("base64") } }],
    ["recording-bar", ".recording-bar button", [230, 48], { run_action: null }],
    [
      "welcome",
      ".welcome button",
      [520, 500],
      { get_settings: FIRST_START_SETTINGS, run_action: null, close_window: null },
    ],
  ]) {
    it(`in the window ${label}`, async () => {
      const { page, problems, close } = await open(label, { width: size[0], height: size[1], answers });
      try {
        await page.locator(selector).first().waitFor();
        await clickEach(page, selector);
        assert.deepEqual(problems, []);
      } finally {
        await close();
      }
    });
  }
});

describe("shared rules of the sheet", () => {
  // A bare editor frame in its own container, beside whatever the editor view renders.
  async function frame(width, platform) {
    const opened = await open("editor", {
      width,
      height: 600,
      answers: { current_shot: null, get_settings: FIRST_START_SETTINGS },
    });
    const seen = await opened.page.evaluate((platform) => {
      document.documentElement.dataset.platform = platform;
      const host = document.createElement("div");
      host.style.cssText = "position:fixed;inset:0;z-index:100";
      host.innerHTML =
        '<div class="editor"><div class="toolbar"></div><div class="workspace"><div class="rail"></div>' +
        '<div class="options-col"><div class="options"></div></div><div class="stage"></div></div></div>';
      document.body.append(host);
      const box = (selector) => host.querySelector(selector).getBoundingClientRect();
      const style = (selector) => getComputedStyle(host.querySelector(selector));
      return {
        toolbarLeft: style(".toolbar").paddingLeft,
        options: [style(".options-col").position, box(".options-col").left, box(".options-col").width],
        stageLeft: box(".stage").left,
        glass: style(".options").backdropFilter,
      };
    }, platform);
    await opened.close();
    assert.deepEqual(opened.problems, []);
    return seen;
  }

  it("pads the toolbar 16 px off the mac and 84 px on it", async () => {
    assert.equal((await frame(1100, "windows")).toolbarLeft, "16px");
    assert.equal((await frame(1100, "mac")).toolbarLeft, "84px");
  });

  it("floats the options over the stage up to 880 px and gives them a column above", async () => {
    assert.deepEqual(await frame(880, "windows"), {
      toolbarLeft: "16px",
      options: ["absolute", 56, 240],
      stageLeft: 56,
      glass: "blur(16px)",
    });
    assert.deepEqual(await frame(881, "windows"), {
      toolbarLeft: "16px",
      options: ["static", 56, 256],
      stageLeft: 312,
      glass: "none",
    });
  });
});

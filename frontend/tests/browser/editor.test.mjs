// The editor window of the built page in headless Chromium against the stand-in of the shell:
// pointer gestures, the status bar, keys, menu commands and exports, checked by the canvas's
// pixels and the calls the page makes. Screenshots go to test-results/editor for review.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { decodePng, encodePng } from "../../scripts/png.mjs";
import {
  DIST,
  FIRST_START_SETTINGS,
  FRONTEND,
  bridgeCalls,
  callsSettled,
  builtPageInChromium,
  callBody,
  emitEvent,
  openPage,
  setAnswer,
} from "./harness.mjs";

const SHOTS = join(FRONTEND, "test-results", "editor");
mkdirSync(SHOTS, { recursive: true });

const GREY = [128, 128, 128];
const RED = [0xe5, 0x38, 0x3b];

// A grey capture with a blue square at 300..340 × 40..80 and a green one at 20..60 × 220..260.
function capture(width, height) {
  return encodePng(width, height, (x, y) => {
    if (x >= 300 && x < 340 && y >= 40 && y < 80) return [20, 60, 220];
    if (x >= 20 && x < 60 && y >= 220 && y < 260) return [30, 200, 90];
    return GREY;
  });
}

const SETTINGS = { ...FIRST_START_SETTINGS, welcomeShown: true, permissionEpoch: 1 };

const b64 = (buffer) => buffer.toString("base64");

function answers(info, png, extra = {}) {
  return {
    current_shot: info,
    shot_png: { bytesBase64: b64(png) },
    get_settings: SETTINGS,
    export_image: "/home/nutzer/Bilder/Bild.png",
    pin_image: null,
    recognize_text: { found: "text", text: "Hallo\nWelt" },
    close_window: null,
    copy_text: null,
    run_action: null,
    open_images: null,
    "plugin:dialog|save": "/home/nutzer/Bilder/Neu.jpg",
    save_folder: "/home/nutzer/Bilder",
    ...extra,
  };
}

const built = builtPageInChromium();

// Opens the editor on a capture of width × height pixels at `scale` and waits for its first paint.
async function openEditor({
  width = 400,
  height = 300,
  scale = 1,
  extra = {},
  viewport = { width: 1280, height: 800 },
} = {}) {
  const opened = await openPage(built.browser, built.server.url("/"), {
    label: "editor",
    answers: answers({ id: 1, width, height, scale }, capture(width, height), extra),
    viewport,
  });
  await opened.page.waitForSelector("canvas.canvas");
  await painted(opened.page);
  return opened;
}

// Two animation frames: the scene paints at the next one.
const painted = (page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));

// Screen position of an image pixel (the crop's origin is (cx, cy)).
async function at(page, x, y, crop = { x: 0, y: 0 }) {
  const r = await page.evaluate(() => {
    const c = document.querySelector("canvas.canvas");
    const b = c.getBoundingClientRect();
    return { left: b.left, top: b.top, sx: b.width / c.width, sy: b.height / c.height };
  });
  return { x: r.left + (x - crop.x) * r.sx, y: r.top + (y - crop.y) * r.sy };
}

async function drag(page, from, to, { steps = 8, crop } = {}) {
  const a = await at(page, from[0], from[1], crop);
  const b = await at(page, to[0], to[1], crop);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps });
  await page.mouse.up();
  await painted(page);
}

async function click(page, x, y, options = {}) {
  const p = await at(page, x, y);
  await page.mouse.click(p.x, p.y, options);
  await painted(page);
}

// The canvas pixel at image pixel (x, y) of the crop.
const pixel = (page, x, y) =>
  page.evaluate(
    ([px, py]) =>
      Array.from(document.querySelector("canvas.canvas").getContext("2d").getImageData(px, py, 1, 1).data.slice(0, 3)),
    [x, y],
  );

const text = (page, selector) => page.locator(selector).innerText();
const markCount = async (page) => Number((await text(page, ".count")).replace("Markierungen ", ""));
const statusButton = (page, n) => page.locator(".statusbar button").nth(n);
const zoomText = (page) => statusButton(page, 2).innerText();
const shoot = (page, name) => page.screenshot({ path: join(SHOTS, `${name}.png`) });

function near(actual, expected, tolerance = 12) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

async function callsOf(page, command) {
  return (await bridgeCalls(page)).filter((c) => c.command === command);
}

const params = (call) => JSON.parse(decodeURIComponent(call.headers["x-params"]));

// Time for asynchronous commands to reach the stand-in, when a test checks that nothing came.
// (The browser's first PNG encoding in a page takes a few hundred milliseconds.)
const settle = (page) => page.waitForTimeout(600);

// Polls `read` until it gives `expected` (the page renders some answers a moment later).
async function until(read, expected, timeout = 3000) {
  const end = Date.now() + timeout;
  let value = await read();
  while (value !== expected && Date.now() < end) {
    await new Promise((done) => setTimeout(done, 50));
    value = await read();
  }
  assert.equal(value, expected);
}

// Waits until the page has made `count` calls of `command` in all.
async function waitForCalls(page, command, count = 1) {
  await page.waitForFunction(
    ([name, n]) => window.__dornakCalls.filter((c) => c.command === name).length >= n,
    [command, count],
    {
      timeout: 10000,
    },
  );
  return callsOf(page, command);
}

describe("editor gestures", () => {
  it("shows the empty state without a capture, for the editor and any unknown label", async () => {
    for (const label of ["editor", "main"]) {
      const { page, problems, close } = await openPage(built.browser, built.server.url(`/?label=${label}`), {
        answers: { current_shot: null, get_settings: SETTINGS, run_action: null },
      });
      try {
        await page.waitForSelector(".stage.empty");
        assert.equal(await text(page, ".stage.empty p"), "Noch keine Aufnahme.");
        await page.getByRole("button", { name: "Vollbild" }).click();
        await settle(page);
        assert.deepEqual(
          (await callsOf(page, "run_action")).map((c) => c.args),
          [{ id: "capture-fullscreen" }],
        );
        if (label === "editor") await shoot(page, "empty");
        assert.deepEqual(problems, []);
      } finally {
        await close();
      }
    }
  });

  it("moves an arrow pressed with the rectangle tool, and creates nothing on a click", async () => {
    const { page, problems, close } = await openEditor();
    try {
      await page.keyboard.press("a");
      await click(page, 100, 100);
      assert.equal(await markCount(page), 0, "a click makes no arrow");
      assert.equal(await page.locator('button[title^="Widerrufen"]').isDisabled(), true);

      await drag(page, [60, 150], [260, 150]);
      assert.equal(await markCount(page), 1);
      assert.ok(near(await pixel(page, 120, 150), RED), "the arrow is drawn");

      await page.keyboard.press("r");
      await drag(page, [120, 150], [120, 200]);
      assert.equal(await markCount(page), 1, "no rectangle was started");
      assert.ok(near(await pixel(page, 120, 200), RED), "the arrow moved down");
      assert.ok(near(await pixel(page, 120, 150), GREY), "and left its place");
      assert.equal(
        await page
          .locator(".options-head")
          .innerText()
          .then((t) => t.startsWith("Pfeil")),
        true,
      );
      await shoot(page, "arrow-moved");

      await page.keyboard.press("Control+z");
      await painted(page);
      assert.ok(near(await pixel(page, 120, 150), RED), "undo puts the arrow back");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("discards tiny drags and keeps small ones", async () => {
    const { page, close } = await openEditor();
    try {
      await page.keyboard.press("r");
      await drag(page, [100, 100], [102, 140]);
      assert.equal(await markCount(page), 0, "2 × 40 leaves no mark");
      assert.equal(await page.locator('button[title^="Widerrufen"]').isDisabled(), true);
      await drag(page, [100, 100], [103, 103]);
      assert.equal(await markCount(page), 1, "3 × 3 keeps one");

      await page.keyboard.press("v");
      await drag(page, [150, 150], [250, 152]);
      assert.equal(
        await page.locator('button[title="Zuschneiden (↩)"]').isDisabled(),
        true,
        "a 2 px high selection goes",
      );
      await drag(page, [150, 150], [153, 153]);
      assert.equal(await page.locator('button[title="Zuschneiden (↩)"]').isDisabled(), false, "a 3 × 3 one stays");
      assert.equal(await text(page, ".statusbar button:nth-child(2)"), "3×3 pt");
    } finally {
      await close();
    }
  });

  it("selects with a marquee and crops to it", async () => {
    const { page, problems, close } = await openEditor();
    try {
      await drag(page, [280, 20], [360, 100]);
      await shoot(page, "marquee");
      await page.keyboard.press("Enter");
      await painted(page);
      assert.equal(await text(page, ".statusbar button:nth-child(2)"), "80×80 pt");
      assert.deepEqual(
        await page.evaluate(() => [
          document.querySelector("canvas.canvas").width,
          document.querySelector("canvas.canvas").height,
        ]),
        [80, 80],
      );
      assert.ok(near(await pixel(page, 40, 40), [20, 60, 220]), "the crop shows the blue square");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("places, edits and finishes texts", async () => {
    const { page, problems, close } = await openEditor();
    try {
      await page.keyboard.press("t");
      await click(page, 100, 100);
      const field = page.locator("textarea.text-editor");
      await field.waitFor();
      assert.equal(await field.evaluate((e) => e === document.activeElement), true, "the field takes the focus");
      await page.keyboard.type("Hallo");
      await page.keyboard.press("Enter");
      await page.keyboard.type("Welt");
      await page.keyboard.press("v");
      assert.equal(await field.inputValue(), "Hallo\nWeltv", "keys in the field are text, not tools");
      await page.keyboard.press("Backspace");
      await shoot(page, "text-editing");
      await page.keyboard.press("Control+Enter");
      await painted(page);
      assert.equal(await field.count(), 0, "Ctrl+Enter finishes the text");
      assert.equal(await markCount(page), 1);

      // The finished text is selected: a click on it opens it again.
      await click(page, 110, 108);
      await field.waitFor();
      assert.equal(await field.inputValue(), "Hallo\nWelt");
      await page.keyboard.press("Escape");
      await painted(page);
      assert.equal(await field.count(), 0, "Esc finishes the text without closing the editor");
      assert.equal((await callsOf(page, "close_window")).length, 0);

      // Unselected: one click selects, a double click opens.
      await page.keyboard.press("v");
      await click(page, 110, 108);
      assert.equal(await field.count(), 0);
      await page.keyboard.press("Escape");
      const p = await at(page, 110, 108);
      await page.mouse.dblclick(p.x, p.y);
      await field.waitFor();
      await page.locator(".stage").evaluate((e) => e.blur());
      await page.evaluate(() => document.activeElement.blur());
      await painted(page);
      assert.equal(await field.count(), 0, "losing the focus finishes the text");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("places counters at once, unselected, and keeps the tool", async () => {
    const { page, close } = await openEditor();
    try {
      await page.keyboard.press("c");
      await click(page, 100, 100);
      await click(page, 200, 100);
      assert.equal(await markCount(page), 2);
      assert.equal(await page.locator(".rail button.active").getAttribute("title"), "Zähler (C)");
      // Not selected: Delete removes nothing.
      await page.keyboard.press("Delete");
      assert.equal(await markCount(page), 2);
      await shoot(page, "counters");
    } finally {
      await close();
    }
  });

  it("fits a 2880 × 1800 capture at scale 2 into a 900 × 600 stage, and resets the view for a new shot", async () => {
    const { page, problems, close } = await openEditor({
      width: 400,
      height: 300,
      scale: 1,
      viewport: { width: 1212, height: 680 },
    });
    try {
      // Make the stage 900 × 600 whatever the bars around it measure.
      const stage = await page.locator(".stage").evaluate((e) => [e.clientWidth, e.clientHeight]);
      await page.setViewportSize({ width: 1212 + 900 - stage[0], height: 680 + 600 - stage[1] });
      await page.waitForFunction(() => {
        const e = document.querySelector(".stage");
        return e.clientWidth === 900 && e.clientHeight === 600;
      });
      assert.equal(await zoomText(page), "100 %", "a capture smaller than the stage is shown at 100 %");

      await page.keyboard.press("r");
      await drag(page, [100, 100], [200, 200]);
      await statusButton(page, 0).click();
      await statusButton(page, 1).click();
      assert.equal(await markCount(page), 1);

      await setAnswer(page, "shot_png", { bytesBase64: b64(capture(2880, 1800)) });
      await emitEvent(page, "shot-ready", { id: 2, width: 2880, height: 1800, scale: 2 }, "thumbnail");
      await page.waitForFunction(() => document.querySelector("canvas.canvas")?.width === 2880);
      await painted(page);
      assert.equal(await zoomText(page), "58 %");
      const shown = await page.locator("canvas.canvas").evaluate((c) => c.getBoundingClientRect().width);
      assert.ok(Math.abs(shown - (2880 * (836 / 1440)) / 2) < 0.5, `view scale: ${shown}`);
      assert.equal(await markCount(page), 0, "the new capture has no marks");
      assert.equal(await page.locator('button[title^="Widerrufen"]').isDisabled(), true);
      assert.equal(await page.locator(".rail button.active").getAttribute("title"), "Auswahl (V)");
      assert.equal(await text(page, ".statusbar button:nth-child(2)"), "1440×900 pt", "points again");
      assert.match(await statusButton(page, 0).innerText(), /^—/);
      await shoot(page, "fit-900x600");

      // A shot with the id shown keeps the view.
      await page.keyboard.press("c");
      await click(page, 1000, 800);
      await emitEvent(page, "shot-ready", { id: 2, width: 2880, height: 1800, scale: 2 });
      await settle(page);
      assert.equal(await markCount(page), 1);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("shows the size of the selection in points or pixels, and cycles the colour formats", async () => {
    const { page, close } = await openEditor({ width: 800, height: 600, scale: 2 });
    try {
      assert.equal(await text(page, ".statusbar button:nth-child(2)"), "400×300 pt");
      assert.equal(await statusButton(page, 1).getAttribute("aria-label"), "Bildgröße 400×300 pt");
      await drag(page, [100, 100], [302, 200]);
      assert.equal(await statusButton(page, 1).getAttribute("aria-label"), "Auswahl 101×50 pt");
      await statusButton(page, 1).click();
      await until(() => statusButton(page, 1).getAttribute("aria-label"), "Auswahl 202×100 px");

      const blue = await at(page, 320, 60);
      await page.mouse.move(blue.x, blue.y);
      const colour = () => statusButton(page, 0).getAttribute("aria-label");
      const seen = [await colour()];
      for (let i = 1; i < 5; i++) {
        await statusButton(page, 0).click();
        await page.mouse.move(blue.x, blue.y);
        // The format is a setting: the readout changes once the page has it, not with the click.
        const end = Date.now() + 3000;
        let now = await colour();
        while (now === seen[i - 1] && Date.now() < end) {
          await page.waitForTimeout(50);
          now = await colour();
        }
        seen.push(now);
      }
      assert.deepEqual(seen, [
        "Farbe #143CDC",
        "Farbe 20, 60, 220",
        "Farbe rgba(20, 60, 220, 1)",
        seen[3],
        "Farbe #143CDC",
      ]);
      assert.match(seen[3], /^Farbe oklch\(/);
      await shoot(page, "statusbar");

      // Tab copies the colour under the pointer; outside the canvas it does nothing.
      await page.keyboard.press("Tab");
      await settle(page);
      assert.deepEqual(
        (await callsOf(page, "copy_text")).map((c) => c.args),
        [{ text: "#143CDC" }],
      );
      assert.equal(await text(page, ".toast"), "#143CDC kopiert");
      await page.mouse.move(5, 5);
      await page.keyboard.press("Tab");
      await settle(page);
      assert.equal((await callsOf(page, "copy_text")).length, 1);
    } finally {
      await close();
    }
  });

  it("opens dropped files through the core", async () => {
    const { page, problems, close } = await openEditor();
    try {
      const position = { x: 300, y: 200 };
      await emitEvent(page, "drag-drop", { paths: ["/tmp/Bild 1.png", "/tmp/zwei.jpg"], position }, "editor");
      await emitEvent(page, "drag-drop", { paths: [], position }, "editor");
      await emitEvent(page, "drag-drop", { paths: ["/tmp/fremd.png"], position }, "settings");
      await settle(page);
      assert.deepEqual(
        (await callsOf(page, "open_images")).map((c) => c.args),
        [{ paths: ["/tmp/Bild 1.png", "/tmp/zwei.jpg"] }],
      );
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

// The PNG the page sends for a save (Ctrl+S), decoded.
async function savedPng(page) {
  const before = (await bridgeCalls(page)).length;
  const saves = (await callsOf(page, "export_image")).length;
  await page.keyboard.press("Control+s");
  await waitForCalls(page, "export_image", saves + 1);
  const index = (await bridgeCalls(page)).findIndex((c, i) => i >= before && c.command === "export_image");
  return decodePng(await callBody(page, index));
}

// The shown canvas against the PNG the page exports for a save, pixel by pixel: how many pixels
// differ by more than a repaint's antialiasing, and the first of them.
async function shownAgainstExport(page) {
  const exported = await savedPng(page);
  const shown = await page.evaluate(() => {
    const c = document.querySelector("canvas.canvas");
    return Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data);
  });
  let off = 0;
  let first = null;
  for (let i = 0; i < shown.length; i += 4) {
    const worst = Math.max(...[0, 1, 2].map((k) => Math.abs(shown[i + k] - exported.data[i + k])));
    if (worst <= 24) continue;
    off += 1;
    first ??= [(i / 4) % exported.width, Math.floor(i / 4 / exported.width)];
  }
  return { off, first };
}

describe("what the editor shows is what it exports", () => {
  it("dims the capture around a spotlight that is drawn, moved and deleted", async () => {
    const { page, problems, close } = await openEditor();
    try {
      const same = async (what) => {
        // Deselected, so that no outline or handle is on the canvas.
        await page.keyboard.press("Escape");
        await painted(page);
        const { off, first } = await shownAgainstExport(page);
        assert.ok(off <= 40, `${what}: ${off} pixels differ from the export, the first at ${first}`);
      };
      await page.keyboard.press("s");
      await drag(page, [100, 80], [220, 160]);
      assert.equal(await markCount(page), 1);
      assert.ok(
        near(
          await pixel(page, 30, 30),
          GREY.map((v) => v * 0.45),
          6,
        ),
        "the capture around it is dimmed",
      );
      await same("drawn");
      await page.keyboard.press("v");
      await drag(page, [160, 120], [230, 170]);
      await same("moved");
      await click(page, 200, 160);
      await page.keyboard.press("Delete");
      await painted(page);
      assert.equal(await markCount(page), 0);
      assert.ok(near(await pixel(page, 30, 30), GREY), "nothing is dimmed without a spotlight");
      await same("deleted");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

describe("the text stays the text that was typed", () => {
  // The width of the typed line in the field's own font: its face, weight, size, glyph features
  // and spacing as the page computed them for the field.
  const fieldWidth = (page, line) =>
    page.evaluate((text) => {
      const field = document.querySelector("textarea.text-editor");
      const style = getComputedStyle(field);
      const span = document.createElement("span");
      for (const key of [
        "fontFamily",
        "fontSize",
        "fontWeight",
        "fontStyle",
        "fontStretch",
        "fontFeatureSettings",
        "fontVariationSettings",
        "fontKerning",
        "letterSpacing",
        "wordSpacing",
      ])
        span.style[key] = style[key];
      span.style.whiteSpace = "pre";
      span.textContent = text;
      document.body.append(span);
      const width = span.getBoundingClientRect().width;
      span.remove();
      return width;
    }, line);

  // The label's box in a row of pixels (RGBA, `width` wide): the columns nearer the label's red
  // than the grey capture, from the first to the last.
  function labelWidth(data, width, y) {
    const redder = (x) => {
      const i = (y * width + x) * 4;
      const d = (c) => Math.hypot(data[i] - c[0], data[i + 1] - c[1], data[i + 2] - c[2]);
      return d(RED) < d(GREY);
    };
    const columns = [...Array(width).keys()].filter(redder);
    return columns.at(-1) - columns[0] + 1;
  }

  it("draws a label as wide on the canvas and in the export as the field showed it", async () => {
    const { page, problems, close } = await openEditor();
    try {
      await page.keyboard.press("t");
      await page.getByRole("button", { name: "Etikett" }).click();
      await click(page, 40, 100);
      await page.locator("textarea.text-editor").waitFor();
      const line = "Größe 1, Maß „Quer“ 0,5";
      await page.keyboard.type(line);
      const typed = await fieldWidth(page, line);
      // Finished, then deselected: no outline on the canvas.
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await painted(page);
      // Size 20 at scale 1: 20 pixels, padding 7 on each side, the box 25 + 14 high from y 100.
      const padding = 14;
      const shown = await page.evaluate(() => {
        const c = document.querySelector("canvas.canvas");
        return { data: Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data), width: c.width };
      });
      const onCanvas = labelWidth(shown.data, shown.width, 119) - padding;
      const exported = await savedPng(page);
      const inExport = labelWidth(exported.data, exported.width, 119) - padding;
      assert.ok(Math.abs(onCanvas - typed) <= 1, `on the canvas ${onCanvas} px, in the field ${typed} px`);
      assert.ok(Math.abs(inExport - typed) <= 1, `in the export ${inExport} px, in the field ${typed} px`);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

describe("small things a polished editor does", () => {
  it("keeps the colour readout after a drag, and its button's width in every format", async () => {
    const { page, problems, close } = await openEditor();
    try {
      await page.keyboard.press("r");
      await drag(page, [250, 30], [320, 60]);
      // WebKitGTK's boundary events when a drag gives the pointer back: out and over again, where
      // the pointer stands.
      const end = await at(page, 320, 60);
      await page.evaluate(({ x, y }) => {
        const canvas = document.querySelector("canvas.canvas");
        for (const type of ["pointerout", "pointerover"])
          canvas.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, pointerType: "mouse" }));
      }, end);
      await painted(page);
      assert.equal(await statusButton(page, 0).getAttribute("aria-label"), "Farbe #143CDC");

      // The colour button keeps its width whatever it shows, so the size button stays put.
      const places = [];
      for (let i = 0; i < 4; i++) {
        places.push(await statusButton(page, 1).evaluate((b) => b.getBoundingClientRect().left));
        await statusButton(page, 0).click();
      }
      await page.mouse.move(2, 2);
      await painted(page);
      assert.match(await statusButton(page, 0).getAttribute("aria-label"), /^Farbe —$/);
      places.push(await statusButton(page, 1).evaluate((b) => b.getBoundingClientRect().left));
      assert.deepEqual(new Set(places).size, 1, `the size button moved: ${places}`);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("keeps a long line of text inside the image", async () => {
    const { page, problems, close } = await openEditor();
    try {
      await page.keyboard.press("t");
      await click(page, 300, 100);
      await page.locator("textarea.text-editor").waitFor();
      await page.keyboard.type("Eine Zeile, die weit über den rechten Rand des Bildes hinaus geht");
      const [field, canvas, stage] = await page.evaluate(() =>
        [".text-editor", "canvas.canvas", ".stage"].map((selector) => {
          const e = document.querySelector(selector);
          return { right: e.getBoundingClientRect().right, scroll: e.scrollWidth - e.clientWidth };
        }),
      );
      assert.ok(field.right <= canvas.right + 1, `the field ends at ${field.right}, the image at ${canvas.right}`);
      assert.equal(stage.scroll, 0, "the stage scrolls");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

describe("a click leaves no button to press again", () => {
  // What a press of Return and Space may change: Return crops to the selection (there is none),
  // Space means nothing to the editor.
  const looks = (page) =>
    page.evaluate(() => ({
      status: [...document.querySelectorAll(".statusbar button")].map((b) => b.getAttribute("aria-label")),
      tool: document.querySelector(".rail button.active")?.getAttribute("title"),
      options: [...document.querySelectorAll(".options button.active")].map((b) => b.title),
    }));
  // The call that a click on these buttons makes.
  const CALLS = {
    Anpinnen: "pin_image",
    "Text erkennen": "recognize_text",
    Sichern: "export_image",
    Kopieren: "close_window",
  };
  const focused = (page) =>
    page.evaluate(() => (document.activeElement === document.body ? null : document.activeElement.outerHTML));

  it("runs nothing but Return's and Space's commands after a click on any button", async () => {
    // Larger than the stage, so that the zoom button switches between two zooms.
    const { page, problems, close } = await openEditor({ width: 1200, height: 900 });
    try {
      await settle(page);
      // With the arrow tool, so that the options show buttons; the rail's tools come last.
      await page.keyboard.press("a");
      const buttons = [];
      for (const group of [".options", ".toolbar", ".statusbar", ".rail"]) {
        const count = await page.locator(`${group} button`).count();
        for (let i = 0; i < count; i++) buttons.push([`${group} button`, i]);
      }
      assert.ok(buttons.length >= 30, `${buttons.length} buttons`);
      for (const [selector, i] of buttons) {
        const target = await page.evaluate(
          ([all, n]) => {
            const b = document.querySelectorAll(all)[n];
            const r = b.getBoundingClientRect();
            return {
              name: b.title || b.getAttribute("aria-label"),
              disabled: b.disabled,
              x: r.x + r.width / 2,
              y: r.y + r.height / 2,
            };
          },
          [selector, i],
        );
        if (target.disabled) continue;
        const call = Object.entries(CALLS).find(([label]) => target.name.startsWith(label + " ("))?.[1];
        const made = call && (await callsOf(page, call)).length;
        await page.mouse.click(target.x, target.y);
        if (call) await waitForCalls(page, call, made + 1);
        await callsSettled(page);
        const calls = (await bridgeCalls(page)).length;
        const before = await looks(page);
        assert.equal(await focused(page), null, `"${target.name}" keeps the focus`);
        await page.keyboard.press("Enter");
        await page.keyboard.press(" ");
        // A second export would take as long as the first to arrive.
        await callsSettled(page, call ? 1000 : 250);
        const after = (await bridgeCalls(page)).slice(calls).map((c) => c.command);
        assert.deepEqual(after, [], `Return and Space after "${target.name}" called the core`);
        assert.deepEqual(await looks(page), before, `Return and Space after "${target.name}" changed the editor`);
      }

      // Return after a click on the size button crops, and only that.
      await page.keyboard.press("v");
      await drag(page, [100, 100], [300, 200]);
      await statusButton(page, 1).click();
      const unit = await statusButton(page, 1).getAttribute("aria-label");
      await page.keyboard.press("Enter");
      await painted(page);
      assert.match(unit, /^Auswahl 200×100 p[tx]$/);
      assert.equal(await statusButton(page, 1).getAttribute("aria-label"), unit.replace("Auswahl", "Bildgröße"));
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

describe("editor commands", () => {
  // Each chord with what it makes the page ask of the core.
  const KEYMAP = [
    ["Control+s", [["export_image", { target: { kind: "save" } }]]],
    [
      "Control+Shift+S",
      [
        ["save_folder"],
        ["plugin:dialog|save"],
        ["export_image", { target: { kind: "saveAs", path: "/home/nutzer/Bilder/Neu.jpg" } }],
      ],
    ],
    ["Control+Shift+C", [["export_image", { target: { kind: "copy" } }], ["close_window"]]],
    ["Control+p", [["pin_image"]]],
    ["Control+Shift+T", [["recognize_text"]]],
    ["Control+o", [["run_action", { id: "open-file" }]]],
    ["Control+Shift+V", [["run_action", { id: "load-clipboard" }]]],
    ["Control+Comma", [["run_action", { id: "settings" }]]],
    ["Control+w", [["close_window"]]],
    // Not in the key map: the web view's own copy raises "copy", which copies the image.
    ["Control+c", [["export_image", { target: { kind: "copy" } }], ["close_window"]]],
    ["Control+q", []],
  ];

  it("maps the Ctrl chords to the commands", async () => {
    const { page, problems, close } = await openEditor();
    try {
      for (const [chord, expected] of KEYMAP) {
        const before = (await bridgeCalls(page)).length;
        await page.keyboard.press(chord);
        if (expected.length === 0) await settle(page);
        else {
          await page.waitForFunction(
            ([from, n]) => window.__dornakCalls.slice(from).filter((c) => c.command !== "get_settings").length >= n,
            [before, expected.length],
            { timeout: 10000 },
          );
          await page.waitForTimeout(100);
        }
        const made = (await bridgeCalls(page)).slice(before).filter((c) => c.command !== "get_settings");
        assert.deepEqual(
          made.map((c) => c.command),
          expected.map(([command]) => command),
          chord,
        );
        expected.forEach(([, want], i) => {
          if (want === undefined) return;
          const got = made[i].headers["x-params"] ? params(made[i]) : made[i].args;
          for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, `${chord} ${key}`);
        });
      }

      // Zoom, history and duplicate chords change the view and the document.
      const zooms = [];
      for (const chord of ["Control+Equal", "Control+Minus", "Control+0", "Control+1"]) {
        await page.keyboard.press(chord);
        zooms.push(await zoomText(page));
      }
      assert.deepEqual(zooms, ["125 %", "100 %", "100 %", "100 %"]);
      // A German keyboard types "=" as Shift+0, which the menu's Ctrl+= must answer as well; what
      // WebKitGTK sends for it.
      await page.evaluate(() =>
        window.dispatchEvent(
          new KeyboardEvent("keydown", { key: "=", code: "Digit0", ctrlKey: true, shiftKey: true, bubbles: true }),
        ),
      );
      assert.equal(await zoomText(page), "125 %");
      await page.keyboard.press("Control+0");
      await page.keyboard.press("c");
      await click(page, 100, 100);
      await page.keyboard.press("Control+z");
      assert.equal(await markCount(page), 0);
      await page.keyboard.press("Control+Shift+Z");
      assert.equal(await markCount(page), 1);
      await page.keyboard.press("Control+z");
      await page.keyboard.press("Control+y");
      assert.equal(await markCount(page), 1);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("exports the crop's size with the document's scale, and names the saved file", async () => {
    const { page, problems, close } = await openEditor({ width: 800, height: 600, scale: 2 });
    try {
      await drag(page, [100, 100], [301, 250]);
      await page.keyboard.press("Enter");
      await page.keyboard.press("Control+s");
      await until(() => text(page, ".toast"), "Gespeichert: Bild.png");
      await page.getByRole("button", { name: /^Kopieren/ }).click();
      await waitForCalls(page, "close_window");
      await page.keyboard.press("Control+Shift+S");
      const exports = await waitForCalls(page, "export_image", 3);
      assert.deepEqual(
        exports.map((c) => [c.args.png, params(c)]),
        [
          [
            { width: 201, height: 150 },
            { scale: 2, target: { kind: "save" } },
          ],
          [
            { width: 201, height: 150 },
            { scale: 2, target: { kind: "copy" } },
          ],
          [
            { width: 201, height: 150 },
            { scale: 2, target: { kind: "saveAs", path: "/home/nutzer/Bilder/Neu.jpg" } },
          ],
        ],
      );
      assert.deepEqual(
        (await callsOf(page, "plugin:dialog|save")).map((c) => c.args),
        [
          {
            options: {
              defaultPath: "/home/nutzer/Bilder/Dornak.png",
              filters: [{ name: "Bild", extensions: ["png", "jpg"] }],
            },
          },
        ],
      );
      await shoot(page, "saved-toast");

      // A failed save shows the core's text; a cancelled save-as does nothing.
      await setAnswer(page, "export_image", { reject: "Ordner nicht beschreibbar" });
      await page.keyboard.press("Control+s");
      await until(() => text(page, ".toast"), "Ordner nicht beschreibbar");
      await setAnswer(page, "plugin:dialog|save", null);
      await page.evaluate(() => document.querySelector(".toast")?.remove());
      const before = (await callsOf(page, "export_image")).length;
      await page.keyboard.press("Control+Shift+S");
      await settle(page);
      assert.equal((await callsOf(page, "export_image")).length, before);
      assert.equal(await page.locator(".toast").count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("recognises text only inside the crop", async () => {
    const { page, close } = await openEditor();
    try {
      // Crop to 100..300 × 50..250.
      await drag(page, [100, 50], [300, 250]);
      await page.keyboard.press("Enter");
      await painted(page);
      const crop = { x: 100, y: 50 };
      // A selection that reaches past the crop's right and bottom edges.
      await drag(page, [250, 200], [340, 290], { crop });
      await page.keyboard.press("Control+Shift+T");
      await until(() => text(page, ".toast"), "Text kopiert: Hallo Welt");
      // The whole image again, a selection outside the old crop, then the crop back: nothing is sent.
      await emitEvent(page, "menu", "reset-crop", "editor");
      await painted(page);
      await drag(page, [10, 10], [60, 40]);
      await page.keyboard.press("Control+z");
      await page.keyboard.press("Control+Shift+T");
      await settle(page);
      assert.deepEqual(
        (await callsOf(page, "recognize_text")).map((c) => c.args.png),
        [{ width: 50, height: 50 }],
      );
    } finally {
      await close();
    }
  });

  it("keeps the zoom between 5 % and 1600 % and zooms with Ctrl and the wheel", async () => {
    const { page, close } = await openEditor();
    try {
      for (let i = 0; i < 30; i++) await emitEvent(page, "menu", "zoom-in", "editor");
      assert.equal(await zoomText(page), "1600 %");
      await emitEvent(page, "menu", "zoom-in", "editor");
      assert.equal(await zoomText(page), "1600 %");
      for (let i = 0; i < 40; i++) await emitEvent(page, "menu", "zoom-out", "editor");
      assert.equal(await zoomText(page), "5 %");
      await emitEvent(page, "menu", "zoom-actual", "editor");
      const p = await at(page, 200, 150);
      await page.mouse.move(p.x, p.y);
      await page.mouse.wheel(0, -100);
      await painted(page);
      assert.equal(await zoomText(page), "100 %", "the wheel alone does not zoom");
      // One notch of WebKitGTK's size is one step, and a touchpad's small deltas a small part of it.
      await page.keyboard.down("Control");
      await page.mouse.wheel(0, -78);
      await painted(page);
      assert.equal(await zoomText(page), "120 %");
      for (let i = 0; i < 5; i++) await page.mouse.wheel(0, -2);
      await page.keyboard.up("Control");
      await painted(page);
      assert.equal(await zoomText(page), "124 %");
    } finally {
      await close();
    }
  });

  it("duplicates and nudges by points at scale 2", async () => {
    const { page, close } = await openEditor({ width: 800, height: 600, scale: 2 });
    try {
      await page.keyboard.press("r");
      await page.getByRole("button", { name: "Gefüllt" }).click();
      await drag(page, [100, 100], [160, 160]);
      await page.keyboard.press("Control+d");
      await painted(page);
      assert.equal(await markCount(page), 2);
      // The copy lies 24 pixels right and down: its corner beyond the original's is red.
      // Away from the selection's handles, which sit on the corners and edge middles.
      assert.ok(near(await pixel(page, 174, 170), RED), "copy at +24");
      assert.ok(near(await pixel(page, 200, 170), GREY), "not further");
      await page.keyboard.press("Shift+ArrowRight");
      await painted(page);
      assert.ok(near(await pixel(page, 194, 170), RED), "Shift+Right moves it 20 pixels");
      assert.ok(near(await pixel(page, 130, 170), GREY), "its old left part is bare");
      assert.ok(near(await pixel(page, 136, 170), GREY));
      for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowLeft");
      await painted(page);
      assert.ok(near(await pixel(page, 136, 170), RED), "five times Left moves it 10 pixels");
      await shoot(page, "duplicate-nudge");
    } finally {
      await close();
    }
  });

  it("acts on menu commands addressed to the editor only", async () => {
    const { page, problems, close } = await openEditor();
    try {
      await page.keyboard.press("c");
      await click(page, 100, 100);
      for (const command of ["copy-image", "save", "undo", "zoom-in"])
        await emitEvent(page, "menu", command, "settings");
      await settle(page);
      assert.equal((await callsOf(page, "export_image")).length, 0);
      assert.equal(await markCount(page), 1);
      assert.equal(await zoomText(page), "100 %");
      await emitEvent(page, "menu", "undo", "editor");
      assert.equal(await markCount(page), 0);
      await emitEvent(page, "menu", "unbekannt", "editor");
      await emitEvent(page, "menu", "copy-image", "editor");
      await waitForCalls(page, "close_window");
      assert.deepEqual((await callsOf(page, "export_image")).map(params), [{ scale: 1, target: { kind: "copy" } }]);
      assert.equal((await callsOf(page, "close_window")).length, 1);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("finishes an open text before exports and history commands", async () => {
    const { page, close } = await openEditor();
    try {
      await page.keyboard.press("t");
      await click(page, 100, 100);
      await page.keyboard.type("Hallo");
      await emitEvent(page, "menu", "save", "editor");
      await waitForCalls(page, "export_image");
      assert.equal(await page.locator("textarea.text-editor").count(), 0);
      assert.equal(await markCount(page), 1, "the saved document holds the text");
      const withText = (await callsOf(page, "export_image"))[0].args.bytes;

      await click(page, 110, 108);
      await page.locator("textarea.text-editor").waitFor();
      await page.keyboard.press("End");
      await page.keyboard.type(" Welt");
      await emitEvent(page, "menu", "undo", "editor");
      await emitEvent(page, "menu", "redo", "editor");
      await painted(page);
      await emitEvent(page, "menu", "copy-image", "editor");
      await waitForCalls(page, "export_image", 2);
      const copied = (await callsOf(page, "export_image"))[1].args.bytes;
      assert.ok(copied > withText, `the longer text is exported: ${copied} > ${withText}`);
      assert.equal(await markCount(page), 1);
    } finally {
      await close();
    }
  });

  it("handles Esc by the settings and the web view's copy", async () => {
    for (const [escCopies, escSaves, targets] of [
      [true, false, ["copy"]],
      [true, true, ["copy", "save"]],
      [false, false, []],
    ]) {
      const { page, problems, close } = await openEditor({
        extra: { get_settings: { ...SETTINGS, escCopies, escSaves } },
      });
      try {
        await settle(page);
        await page.keyboard.press("c");
        await click(page, 100, 100);
        await click(page, 100, 100);
        await page.keyboard.press("v");
        await click(page, 100, 100);
        await page.keyboard.press("Escape");
        await settle(page);
        assert.equal((await callsOf(page, "close_window")).length, 0, "the first Esc only deselects");
        await page.keyboard.press("Escape");
        await waitForCalls(page, "close_window");
        assert.deepEqual(
          (await callsOf(page, "export_image")).map((c) => params(c).target.kind),
          targets,
        );
        assert.deepEqual(problems, []);
        assert.equal((await callsOf(page, "close_window")).length, 1);
        assert.equal(await page.locator(".toast").count(), 0);
      } finally {
        await close();
      }
    }

    const { page, close } = await openEditor();
    try {
      await page.evaluate(() => document.execCommand("copy"));
      await waitForCalls(page, "close_window");
      assert.deepEqual(
        (await callsOf(page, "export_image")).map((c) => params(c).target.kind),
        ["copy"],
      );
      await page.keyboard.press("t");
      await click(page, 100, 100);
      await page.keyboard.type("Hallo");
      await page.keyboard.press("Control+a");
      await page.evaluate(() => document.execCommand("copy"));
      await settle(page);
      assert.equal((await callsOf(page, "export_image")).length, 1, "a copy in the text field is the field's");
    } finally {
      await close();
    }
  });
});

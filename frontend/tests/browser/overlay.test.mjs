// The selection overlay in headless Chromium: the built page under its policy, the stand-in of the
// shell answering "overlay_info" and "shot_png" (a real PNG), and the mouse and keyboard driven by
// the browser. What counts is what the page sends to the core.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { bridgeCalls, builtPageInChromium, emitEvent } from "./harness.mjs";
import { installStandInBridge } from "./stand-in.mjs";
import { encodePng } from "../../scripts/png.mjs";

const WIDTH = 400;
const HEIGHT = 300;
const SCALE = 2;

// The colour of image pixel (x, y): every pixel of the 800 × 600 image differs.
function pixel(x, y) {
  return [x & 255, y & 255, (x >> 8) * 64 + (y >> 8) * 16 + 5, 255];
}

const PNG = encodePng(WIDTH * SCALE, HEIGHT * SCALE, pixel, { alpha: true }).toString("base64");

const WINDOWS = [
  { id: 11, frame: { x: 100, y: 100, width: 120, height: 80 }, app: "Texte", title: "Brief.txt" },
  { id: 12, frame: { x: 60, y: 60, width: 300, height: 200 }, app: "Dateien", title: "" },
];

function overlayInfo(mode) {
  return {
    mode,
    display: { displayId: 7, shotId: 41, frame: { x: 0, y: 0, width: WIDTH, height: HEIGHT }, scale: SCALE },
    windows: mode === "window" ? WINDOWS : [],
    pointer: null,
  };
}

// Runs after the stand-in: answers "shot_png" with raw bytes, as the core does, and notes
// whether the surface with its decoded image was in the page when "overlay_ready" went out.
function installImageAnswer({ png }) {
  const standIn = window.fetch;
  window.fetch = async (input, init = {}) => {
    const url = typeof input === "string" ? input : input.url;
    if (url === "ipc://localhost/overlay_ready") {
      window.__readyWithSurface = document.querySelector(".overlay") !== null;
      const loupe = document.querySelector(".loupe canvas");
      window.__atReady = {
        guides: document.querySelectorAll(".guide").length,
        loupe: loupe ? [...loupe.getContext("2d").getImageData(60, 60, 1, 1).data] : null,
      };
    }
    if (url === "ipc://localhost/shot_png" && png !== null) {
      window.__dornakCalls.push({ command: "shot_png", args: JSON.parse(init.body), headers: {} });
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      return new Response(bytes, { headers: { "Content-Type": "application/octet-stream" } });
    }
    return standIn(input, init);
  };
}

// Runs before the page: the shell's road of shared pixels, as the web process extension offers it,
// answering with the same image as the PNG (or rejecting as the core does for a foreign image).
function installSharedPixels({ width, height, reject }) {
  window.__pixelRequests = [];
  Object.defineProperty(window, Symbol.for("dornak.pixels"), {
    value: async (id) => {
      window.__pixelRequests.push(id);
      if (reject) throw "Eingefrorenes Bild fehlt";
      const data = new Uint8ClampedArray(width * height * 4);
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          data.set([x & 255, y & 255, (x >> 8) * 64 + (y >> 8) * 16 + 5, 255], (y * width + x) * 4);
        }
      }
      return { width, height, data };
    },
  });
}

describe("selection overlay in Chromium", () => {
  const built = builtPageInChromium();

  async function open({ mode = "area", info = overlayInfo(mode), png = PNG, shared = null } = {}) {
    const context = await built.browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
    const page = await context.newPage();
    const problems = [];
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(message.text());
    });
    page.on("pageerror", (error) => problems.push(error.message));
    const answers = { overlay_info: info, overlay_ready: null, overlay_finish: null };
    await page.addInitScript(installStandInBridge, { label: "overlay-7", answers });
    await page.addInitScript(installImageAnswer, { png });
    if (shared)
      await page.addInitScript(installSharedPixels, { width: WIDTH * SCALE, height: HEIGHT * SCALE, ...shared });
    await page.goto(built.server.url("/"), { waitUntil: "load" });
    return { page, problems, close: () => context.close() };
  }

  async function ready(page) {
    await page.waitForFunction(() => window.__dornakCalls.some((c) => c.command === "overlay_ready"));
  }

  const commands = async (page) => (await bridgeCalls(page)).map((c) => c.command);
  const finishes = async (page) =>
    (await bridgeCalls(page)).filter((c) => c.command === "overlay_finish").map((c) => c.args.selection);

  async function drag(page, from, to) {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2);
    await page.mouse.move(to.x, to.y);
    await page.mouse.up();
  }

  // Gives the page time to send what it would send.
  const settle = (page) => page.evaluate(() => new Promise((done) => setTimeout(done, 50)));

  it("starts in order and reports ready only with the decoded image on screen", async () => {
    const { page, problems, close } = await open();
    try {
      await ready(page);
      assert.deepEqual(await commands(page), ["overlay_info", "shot_png", "overlay_ready"]);
      assert.deepEqual((await bridgeCalls(page))[1].args, { id: 41 });
      assert.equal(await page.evaluate(() => window.__readyWithSurface), true);
      const root = await page.evaluate(() => {
        const el = document.querySelector(".overlay");
        const style = getComputedStyle(el);
        return {
          className: el.className,
          size: [el.clientWidth, el.clientHeight],
          image: style.backgroundImage.startsWith('url("blob:'),
        };
      });
      assert.deepEqual(root, { className: "overlay mode-area", size: [WIDTH, HEIGHT], image: true });
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("has the guides and the loupe at the pointer the core saw before ready, and no other move for it", async () => {
    const { page, problems, close } = await open({ info: { ...overlayInfo("area"), pointer: { x: 5.5, y: 5.5 } } });
    try {
      await ready(page);
      // The loupe's centre block is image pixel floor(5.5 × 2) = 11, drawn before the window shows.
      assert.deepEqual(await page.evaluate(() => window.__atReady), { guides: 2, loupe: pixel(11, 11) });
      assert.equal(await page.evaluate(() => document.querySelector(".loupe-position").textContent), "6, 6");
      await page.mouse.move(30, 40);
      await page.waitForFunction(() => document.querySelector(".loupe-position")?.textContent === "30, 40");
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("stays hidden and silent without an overlay or with an image that does not decode", async () => {
    for (const [options, logged] of [
      [{ info: null }, false],
      [{ png: Buffer.from("kein Bild").toString("base64") }, true],
    ]) {
      const { page, problems, close } = await open(options);
      try {
        await page.waitForFunction(() => window.__dornakCalls.length > 0);
        await settle(page);
        await page.keyboard.press("Escape");
        await settle(page);
        const sent = await commands(page);
        assert.ok(!sent.includes("overlay_ready") && !sent.includes("overlay_finish"), sent.join(", "));
        assert.equal(await page.evaluate(() => document.querySelector(".overlay")), null);
        assert.equal(problems.length > 0, logged, problems.join("\n"));
      } finally {
        await close();
      }
    }
  });

  it("answers a drag with its box in points, showing the size pill and the shade's cut-out", async () => {
    const { page, problems, close } = await open();
    try {
      await ready(page);
      await page.mouse.move(50, 40);
      await page.mouse.down();
      await page.mouse.move(100, 60);
      await page.mouse.move(150, 90);
      const during = await page.evaluate(() => {
        const pill = document.querySelector(".selection-size");
        return {
          pill: pill.textContent,
          top: pill.style.top,
          path: document.querySelector(".shade path").getAttribute("d"),
          guides: document.querySelectorAll(".guide").length,
          loupe: document.querySelector(".loupe") !== null,
        };
      });
      assert.deepEqual(during, {
        pill: "100 × 50",
        top: "14px",
        path: "M0 0H400V300H0ZM50 40h100v50h-100Z",
        guides: 0,
        loupe: true,
      });
      await page.mouse.up();
      await page.keyboard.press("Escape");
      await settle(page);
      assert.deepEqual(await finishes(page), [{ kind: "area", rect: { x: 50, y: 40, width: 100, height: 50 } }]);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("keeps the overlay open after a click or a small drag in area mode", async () => {
    const { page, close } = await open();
    try {
      await ready(page);
      await page.mouse.move(30, 30);
      assert.equal(await page.evaluate(() => document.querySelectorAll(".guide").length), 2);
      await page.mouse.down();
      await page.mouse.up();
      await drag(page, { x: 60, y: 60 }, { x: 65, y: 61 });
      await settle(page);
      assert.deepEqual(await finishes(page), []);
      await drag(page, { x: 200, y: 10 }, { x: 180, y: 30 });
      await settle(page);
      const pill = await finishes(page);
      assert.deepEqual(pill, [{ kind: "area", rect: { x: 180, y: 10, width: 20, height: 20 } }]);
    } finally {
      await close();
    }
  });

  it("picks the topmost window under a click or small drag in window mode, and an area for a drag", async () => {
    const cases = [
      ["a click on both windows picks the topmost", (p) => clickAt(p, 150, 150), { kind: "window", id: 11 }],
      [
        "a 5 × 1 drag picks the window",
        (p) => drag(p, { x: 150, y: 150 }, { x: 155, y: 151 }),
        { kind: "window", id: 11 },
      ],
      ["the right edge of the top window is outside it", (p) => clickAt(p, 220, 150), { kind: "window", id: 12 }],
      [
        "a 40 × 30 drag is an area",
        (p) => drag(p, { x: 150, y: 150 }, { x: 190, y: 180 }),
        { kind: "area", rect: { x: 150, y: 150, width: 40, height: 30 } },
      ],
    ];
    for (const [name, act, expected] of cases) {
      const { page, close } = await open({ mode: "window" });
      try {
        await ready(page);
        await act(page);
        await settle(page);
        assert.deepEqual(await finishes(page), [expected], name);
      } finally {
        await close();
      }
    }
  });

  async function clickAt(page, x, y) {
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.up();
  }

  it("shows the hovered window's frame and label, and picks nothing outside windows or without a press", async () => {
    const { page, close } = await open({ mode: "window" });
    try {
      await ready(page);
      await page.mouse.move(80, 70);
      const hover = await page.evaluate(() => ({
        label: document.querySelector(".selection-size")?.textContent,
        outline: ["x", "y", "width", "height"].map((k) => document.querySelector(".outline")?.getAttribute(k)),
        loupe: document.querySelector(".loupe") !== null,
        guides: document.querySelectorAll(".guide").length,
      }));
      assert.deepEqual(hover, { label: "Dateien", outline: ["60", "60", "300", "200"], loupe: false, guides: 0 });
      await page.mouse.move(150, 150);
      assert.equal(
        await page.evaluate(() => document.querySelector(".selection-size").textContent),
        "Texte – Brief.txt",
      );
      // A release that comes without its press (it began before this window showed).
      await page.mouse.up();
      await clickAt(page, 5, 5);
      await settle(page);
      assert.deepEqual(await finishes(page), []);
    } finally {
      await close();
    }
  });

  it("cancels once: on the right button, on Esc, and never a second time", async () => {
    for (const first of ["right", "escape"]) {
      const { page, close } = await open();
      try {
        await ready(page);
        if (first === "right") {
          await page.mouse.move(100, 100);
          await page.mouse.down({ button: "right" });
          await page.mouse.up({ button: "right" });
        } else {
          await page.keyboard.press("Escape");
        }
        await page.keyboard.press("Escape");
        await drag(page, { x: 10, y: 10 }, { x: 100, y: 100 });
        await settle(page);
        assert.deepEqual(await finishes(page), [{ kind: "cancel" }], first);
      } finally {
        await close();
      }
    }
  });

  it("magnifies the image's own pixels at its scale, black outside the image", async () => {
    const { page, close } = await open();
    try {
      await ready(page);
      const label = () => page.evaluate(() => document.querySelector(".loupe-position")?.textContent);
      const read = async (points, position) => {
        await page.waitForFunction((text) => document.querySelector(".loupe-position")?.textContent === text, position);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
        return page.evaluate((at) => {
          const context = document.querySelector(".loupe canvas").getContext("2d");
          return at.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data]);
        }, points);
      };

      await page.mouse.move(5.5, 5.5);
      // Image pixel floor(5.5 × 2) = 11 is the centre block; the square starts 7 pixels before it.
      assert.deepEqual(
        await read(
          [
            [60, 60],
            [3, 3],
            [115, 3],
          ],
          "6, 6",
        ),
        [pixel(11, 11), pixel(4, 4), pixel(18, 4)],
      );
      assert.equal(await label(), "6, 6");

      await page.mouse.move(1, 1);
      // The square starts at pixel −5: five blocks of black, then pixel 0.
      assert.deepEqual(
        await read(
          [
            [20, 20],
            [44, 44],
            [20, 100],
          ],
          "1, 1",
        ),
        [[0, 0, 0, 255], pixel(0, 0), [0, 0, 0, 255]],
      );
      const box = await page.evaluate(() => {
        const loupe = document.querySelector(".loupe");
        return [loupe.style.left, loupe.style.top];
      });
      assert.deepEqual(box, ["25px", "25px"]);

      await page.mouse.move(390, 290);
      const flipped = await page.evaluate(() => {
        const loupe = document.querySelector(".loupe");
        return [loupe.style.left, loupe.style.top];
      });
      assert.deepEqual(flipped, ["246px", "122px"]);
    } finally {
      await close();
    }
  });

  it("takes the frozen image from shared memory where the shell offers it, without a PNG", async () => {
    const { page, problems, close } = await open({ shared: {} });
    try {
      await ready(page);
      assert.deepEqual(await commands(page), ["overlay_info", "overlay_ready"]);
      assert.deepEqual(await page.evaluate(() => window.__pixelRequests), [41]);
      assert.equal(await page.evaluate(() => window.__readyWithSurface), true);
      const layer = await page.evaluate(() => {
        const canvas = document.querySelector(".overlay canvas.frozen");
        return {
          pixels: [canvas.width, canvas.height],
          shown: [canvas.clientWidth, canvas.clientHeight],
          background: getComputedStyle(document.querySelector(".overlay")).backgroundImage,
        };
      });
      assert.deepEqual(layer, { pixels: [WIDTH * SCALE, HEIGHT * SCALE], shown: [WIDTH, HEIGHT], background: "none" });
      // The loupe magnifies the shared pixels as it does the PNG's.
      await page.mouse.move(5.5, 5.5);
      await page.waitForFunction(() => document.querySelector(".loupe-position")?.textContent === "6, 6");
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
      const centre = await page.evaluate(() => [
        ...document.querySelector(".loupe canvas").getContext("2d").getImageData(60, 60, 1, 1).data,
      ]);
      assert.deepEqual(centre, pixel(11, 11));
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });

  it("stays hidden when the shared image is refused", async () => {
    const { page, problems, close } = await open({ shared: { reject: true } });
    try {
      await page.waitForFunction(() => window.__pixelRequests.length > 0);
      await settle(page);
      assert.deepEqual(await commands(page), ["overlay_info"]);
      assert.equal(await page.evaluate(() => document.querySelector(".overlay")), null);
      assert.ok(
        problems.some((text) => text.includes("Eingefrorenes Bild fehlt")),
        problems.join("\n"),
      );
    } finally {
      await close();
    }
  });

  it("starts afresh when the core arms the window again, and answers once per arming", async () => {
    const { page, problems, close } = await open();
    try {
      await ready(page);
      await page.keyboard.press("Escape");
      await emitEvent(page, "overlay-arm", { label: "overlay-7", shotId: null });
      await emitEvent(page, "overlay-arm", { label: "overlay-9", shotId: 50 });
      await settle(page);
      assert.equal(await page.evaluate(() => document.querySelector(".overlay")), null);
      // An arming for the image the page already has changes nothing; a new one starts over.
      await emitEvent(page, "overlay-arm", { label: "overlay-7", shotId: 42 });
      await page.waitForFunction(() => window.__dornakCalls.filter((c) => c.command === "overlay_ready").length === 2);
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await settle(page);
      assert.deepEqual(await commands(page), [
        "overlay_info",
        "shot_png",
        "overlay_ready",
        "overlay_finish",
        "overlay_info",
        "shot_png",
        "overlay_ready",
        "overlay_finish",
      ]);
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  });
});

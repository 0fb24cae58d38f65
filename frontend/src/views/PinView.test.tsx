// The pin: its window size per zoom, the menu, the full-resolution copy, closing, and when a
// press becomes a window drag.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStandIn, type StandInBridge } from "../testing/standInBridge";
import { pinSize, PinView } from "./PinView";

const INFO = { id: 12, width: 1200, height: 800, scale: 2 };
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4, 5]);

let standIn: StandInBridge;
beforeEach(() => {
  standIn = installStandIn("pin-12");
  standIn.answer("pin_shot", INFO).answer("shot_png", PNG.buffer.slice(0));
  for (const command of ["close_window", "export_shot", "plugin:window|set_size", "plugin:window|start_dragging"]) {
    standIn.answer(command, null);
  }
  URL.createObjectURL = () => "blob:pin";
  URL.revokeObjectURL = () => {};
  HTMLImageElement.prototype.decode = () => Promise.resolve();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open() {
  const view = render(<PinView />);
  const surface = (await screen.findByTitle(
    "Ziehen verschiebt, Rechtsklick zeigt Optionen, Doppelklick schließt",
  )) as HTMLButtonElement;
  return { ...view, surface, pin: view.container.querySelector<HTMLElement>(".pin")! };
}

const menu = () => document.querySelector<HTMLElement>(".context-menu");
const item = (name: string) => screen.getByRole("menuitem", { name });
const sizes = () => standIn.callsOf("plugin:window|set_size").map((c) => c.payload);

describe("pinSize", () => {
  it.each([
    [1, { width: 600, height: 400 }],
    [2, { width: 1200, height: 800 }],
    [0.5, { width: 300, height: 200 }],
  ])("at %d a 1200 × 800 shot of scale 2 is %j points", (zoom, size) => {
    expect(pinSize(INFO, zoom)).toEqual(size);
  });
});

describe("PinView", () => {
  it("shows nothing until the shot is loaded, then the image over the whole window", async () => {
    const { container } = render(<PinView />);
    expect(container.innerHTML).toBe("");
    const image = (await screen.findByAltText("Angepinntes Bild")) as HTMLImageElement;
    expect(image.getAttribute("src")).toBe("blob:pin");
    expect(image.draggable).toBe(false);
    expect(standIn.callsOf("pin_shot")).toHaveLength(1);
  });

  it("opens its menu at the click, moves it with a second one and closes it with a press", async () => {
    const { surface } = await open();
    expect(fireEvent.contextMenu(surface, { clientX: 40, clientY: 30 })).toBe(false);
    expect([menu()!.style.left, menu()!.style.top]).toEqual(["40px", "30px"]);
    expect(screen.getAllByRole("menuitem").map((e) => e.textContent)).toEqual([
      "50 %",
      "100 %",
      "200 %",
      "Halbtransparent",
      "Kopieren",
      "Schließen",
    ]);
    expect(item("100 %").className).toBe("active");
    // The surface's tooltip is gone while the menu is open, and back once it is closed.
    expect(surface.hasAttribute("title")).toBe(false);
    fireEvent.contextMenu(surface, { clientX: 200, clientY: 90 });
    expect([menu()!.style.left, menu()!.style.top]).toEqual(["200px", "90px"]);
    fireEvent.pointerDown(surface, { button: 0, pointerId: 1 });
    expect(menu()).toBeNull();
    expect(surface.getAttribute("title")).toBe("Ziehen verschiebt, Rechtsklick zeigt Optionen, Doppelklick schließt");
  });

  it("resizes the window per zoom and marks the zoom in the menu", async () => {
    const { surface } = await open();
    for (const [name, size] of [
      ["200 %", { width: 1200, height: 800 }],
      ["50 %", { width: 300, height: 200 }],
      ["100 %", { width: 600, height: 400 }],
    ] as const) {
      fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
      fireEvent.click(item(name));
      expect(menu()).toBeNull();
      await waitFor(() => expect(sizes().at(-1)).toEqual(size));
      fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
      expect(item(name).className).toBe("active");
      fireEvent.click(item(name));
    }
  });

  it("fades, and copies the pinned shot itself at full resolution whatever it shows", async () => {
    const { surface, pin } = await open();
    fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
    fireEvent.click(item("50 %"));
    fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
    fireEvent.click(item("Halbtransparent"));
    expect(pin.style.opacity).toBe("0.5");
    fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
    expect(item("Deckend")).toBeTruthy();
    fireEvent.click(item("Kopieren"));
    expect(menu()).toBeNull();

    // The core holds the pin's PNG: the page sends no bytes of its own.
    await waitFor(() => expect(standIn.callsOf("export_shot")).toHaveLength(1));
    expect(standIn.callsOf("export_shot")[0]!.payload).toEqual({ id: 12, target: { kind: "copy" } });
    expect(standIn.callsOf("export_image")).toHaveLength(0);

    fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
    fireEvent.click(item("Deckend"));
    expect(pin.style.opacity).toBe("1");
  });

  it.each([
    [
      "Esc, also with the menu open",
      (surface: HTMLElement) => {
        fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
        fireEvent.keyDown(window, { key: "Escape" });
      },
    ],
    ["a double click", (surface: HTMLElement) => fireEvent.doubleClick(surface)],
    [
      "Schließen",
      (surface: HTMLElement) => {
        fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
        fireEvent.click(item("Schließen"));
      },
    ],
  ])("closes its window on %s", async (_, gesture) => {
    const { surface } = await open();
    gesture(surface);
    await waitFor(() => expect(standIn.callsOf("close_window")).toHaveLength(1));
  });

  it("logs a failed copy and stays as it is", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    standIn.fail("export_shot", "Zwischenablage nicht verfügbar");
    const { surface } = await open();
    fireEvent.contextMenu(surface, { clientX: 5, clientY: 5 });
    fireEvent.click(item("Kopieren"));
    await waitFor(() => expect(logged).toHaveBeenCalledWith("Zwischenablage nicht verfügbar"));
    expect(screen.getByAltText("Angepinntes Bild")).toBeTruthy();
  });
});

describe("moving the pin", () => {
  const drags = () => standIn.callsOf("plugin:window|start_dragging").length;
  const down = (el: HTMLElement, x = 100, y = 100, button = 0) =>
    fireEvent.pointerDown(el, { button, buttons: button === 0 ? 1 : 2, pointerId: 1, screenX: x, screenY: y });
  const move = (el: HTMLElement, x: number, y: number, buttons = 1) =>
    fireEvent.pointerMove(el, { buttons, pointerId: 1, screenX: x, screenY: y });

  it("starts the window drag once the held button has moved a few pixels", async () => {
    const { surface } = await open();
    down(surface);
    move(surface, 102, 101);
    await act(async () => {});
    expect(drags()).toBe(0);
    move(surface, 104, 101);
    move(surface, 130, 120);
    await waitFor(() => expect(drags()).toBe(1));
  });

  it.each([
    [
      "a press without movement, then a double click",
      (s: HTMLElement) => {
        down(s);
        fireEvent.pointerUp(s, { pointerId: 1 });
        fireEvent.doubleClick(s);
      },
    ],
    [
      "a release the page saw before the movement",
      (s: HTMLElement) => {
        down(s);
        fireEvent.pointerUp(s, { pointerId: 1 });
        move(s, 150, 150, 0);
        move(s, 160, 160, 1);
      },
    ],
    [
      "a movement with the button already up",
      (s: HTMLElement) => {
        down(s);
        move(s, 150, 150, 0);
        move(s, 160, 160, 1);
      },
    ],
    [
      "the secondary button",
      (s: HTMLElement) => {
        down(s, 100, 100, 2);
        move(s, 150, 150, 2);
      },
    ],
  ])("starts no drag for %s", async (_, gesture) => {
    const { surface } = await open();
    gesture(surface);
    await act(async () => {});
    expect(drags()).toBe(0);
  });
});

// Image pixels straight from the core's shared memory: inside Dornak's web views the shell's web
// process extension puts a function under Symbol.for("dornak.pixels") before the page's script
// runs; it resolves with the R G B A bytes of a stored image, or rejects with the core's error
// text. Elsewhere (a browser, the tests) there is no such road and `sharedPixels` gives null.
const PIXELS_KEY = Symbol.for("dornak.pixels");

export interface SharedPixels {
  width: number;
  height: number;
  data: Uint8ClampedArray<ArrayBuffer>; // R G B A, rows without gaps
}

type Fetch = (id: number) => Promise<SharedPixels>;

export function sharedPixels(id: number, target: object = globalThis): Promise<SharedPixels> | null {
  const fetch = (target as Record<symbol, unknown>)[PIXELS_KEY];
  return typeof fetch === "function" ? (fetch as Fetch)(id) : null;
}

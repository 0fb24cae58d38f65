// Draws the application icon (public/icon.png, 256 × 256 RGBA): a dark rounded square with four
// light corner brackets around a light sphere. Run with `node scripts/make-icon.mjs`.
import { writeFileSync } from "node:fs";
import { encodePng } from "./png.mjs";

const SIZE = 256;
const SAMPLES = 4; // per axis, for smooth edges

// Coverage of one sample point: background square, brackets and sphere, with colours.
function shade(x, y) {
  const inRounded = (x0, y0, x1, y1, r) => {
    const cx = Math.min(Math.max(x, x0 + r), x1 - r);
    const cy = Math.min(Math.max(y, y0 + r), y1 - r);
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 && (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
  };
  if (!inRounded(8, 8, 248, 248, 52)) return null;
  // Corner brackets: two bars at each corner.
  const [a, b, len, w] = [52, 204, 46, 12];
  const bar = (x0, y0, x1, y1) =>
    inRounded(Math.min(x0, x1), Math.min(y0, y1), Math.max(x0, x1), Math.max(y0, y1), w / 2);
  for (const [cx, sx] of [
    [a, 1],
    [b, -1],
  ]) {
    for (const [cy, sy] of [
      [a, 1],
      [b, -1],
    ]) {
      if (bar(cx, cy, cx + sx * len, cy + sy * w) || bar(cx, cy, cx + sx * w, cy + sy * len)) return [236, 238, 242];
    }
  }
  // The sphere, lit from the top left.
  const d = Math.hypot(x - 128, y - 128);
  if (d <= 44) {
    const light = Math.max(0, 1 - Math.hypot(x - 112, y - 110) / 80);
    const v = Math.round(190 + 60 * light);
    return [v, v, Math.min(255, v + 6)];
  }
  return [24, 25, 28];
}

const rgba = Buffer.alloc(SIZE * SIZE * 4);
for (let y = 0; y < SIZE; y++) {
  for (let x = 0; x < SIZE; x++) {
    let [r, g, bl, cover] = [0, 0, 0, 0];
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const c = shade(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
        if (!c) continue;
        r += c[0];
        g += c[1];
        bl += c[2];
        cover++;
      }
    }
    const i = (y * SIZE + x) * 4;
    if (cover > 0) {
      rgba[i] = Math.round(r / cover);
      rgba[i + 1] = Math.round(g / cover);
      rgba[i + 2] = Math.round(bl / cover);
      rgba[i + 3] = Math.round((255 * cover) / (SAMPLES * SAMPLES));
    }
  }
}

const png = encodePng(SIZE, SIZE, (x, y) => rgba.subarray((y * SIZE + x) * 4, (y * SIZE + x + 1) * 4), {
  alpha: true,
  level: 9,
});
writeFileSync(new URL("../public/icon.png", import.meta.url), png);
console.log(`public/icon.png: ${png.length} bytes`);

// A PNG written in the test, for the stand-in's "shot_png": a picture with edges and colour, so
// that a screenshot shows whether it is drawn whole and unscaled.
import { encodePng } from "../../scripts/png.mjs";

// An opaque RGB picture: a diagonal colour ramp with a white frame and a dark grid every 50 px.
export function testPicture(width, height) {
  return encodePng(width, height, (x, y) => {
    const edge = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
    const grid = x % 50 === 0 || y % 50 === 0;
    if (edge) return [255, 255, 255];
    if (grid) return [30, 30, 40];
    return [Math.round((255 * x) / width), Math.round((255 * y) / height), 160];
  });
}

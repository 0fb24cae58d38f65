// Editor drawing benchmark in headless Chromium: one pointer-move frame while a mark is dragged
// and one full PNG export, on a 5120 × 2880 capture with 200 marks, each against the time of
// drawing the bare capture once, measured in the same run.
//
//   npm run bench:editor [-- --frames N]

import { openTestPage } from "./harness.mjs";

const framesArg = process.argv.indexOf("--frames");
const frames = framesArg > 0 ? Number(process.argv[framesArg + 1]) : 60;
const WIDTH = 5120;
const HEIGHT = 2880;

const session = await openTestPage();
try {
  const r = await session.page.evaluate(([w, h, f]) => window.editorTest.bench(w, h, f), [WIDTH, HEIGHT, frames]);
  const ms = (v) => v.toFixed(2).padStart(9) + " ms";
  const ratio = (v) => (v / r.bare).toFixed(2).padStart(6) + " × bare";
  console.log(`capture ${WIDTH}×${HEIGHT}, ${r.marks} marks, ${frames} drag frames (medians)`);
  console.log(`bare capture draw (reference) ${ms(r.bare)}`);
  console.log(
    `drag frame                    ${ms(r.dragFrame)}  ${ratio(r.dragFrame)}   (worst ${r.dragFrameWorst.toFixed(2)} ms, ${r.basePaintsDuringDrag} capture repaints)`,
  );
  console.log(`drag frame, a concealment     ${ms(r.concealFrame)}  ${ratio(r.concealFrame)}`);
  console.log(`drag frame, a spotlight       ${ms(r.spotlightFrame)}  ${ratio(r.spotlightFrame)}`);
  console.log(`selection frame (select tool)  ${ms(r.marqueeFrame)}  ${ratio(r.marqueeFrame)}`);
  console.log(`on the page, one canvas of the capture, one small change a frame (reference):`);
  console.log(
    `  frame interval              ${ms(r.plainFrameGap)}  (${r.plainFramesLate} of ${frames} frames over 20 ms)`,
  );
  console.log(`on the page, the editor's canvas, dragging a mark:`);
  console.log(
    `  frame interval              ${ms(r.pageFrameGap)}  (${r.pageFramesLate} of ${frames} frames over 20 ms)`,
  );
  console.log(`  the editor's paint a frame  ${ms(r.pagePaint)}`);
  console.log(
    `press on a mark               ${ms(r.press)}  ${ratio(r.press)}   (worst ${r.pressWorst.toFixed(2)} ms of ${r.presses})`,
  );
  console.log(`release                       ${ms(r.release)}  ${ratio(r.release)}`);
  console.log(`full repaint, one canvas      ${ms(r.fullRepaint)}  ${ratio(r.fullRepaint)}`);
  console.log(
    `export PNG                    ${ms(r.exportPng)}  ${ratio(r.exportPng)}   (${(r.pngBytes / 1e6).toFixed(1)} MB)`,
  );
} finally {
  await session.close();
}

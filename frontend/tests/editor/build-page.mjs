// Builds the editor's test page into a folder, for the benchmark in the real web view:
//   node tests/editor/build-page.mjs <folder>

import path from "node:path";
import { buildTestPage } from "./harness.mjs";

const outDir = process.argv[2];
if (!outDir) {
  console.error("usage: node tests/editor/build-page.mjs <folder>");
  process.exit(2);
}
await buildTestPage(path.resolve(outDir));

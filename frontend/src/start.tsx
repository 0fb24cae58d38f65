// Page start: read the window label, mark the document root for the style sheet, render the view.
import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { keepClicksFromFocus } from "./page/clickFocus";
import { isMac } from "./page/platform";
import type { Bridge } from "./shell/bridge";
import { viewName, WindowRouter } from "./router";

export function startPage(doc: Document, shell: Bridge): Root | null {
  const label = shell.label();
  doc.documentElement.dataset.view = viewName(label);
  doc.documentElement.dataset.platform = isMac ? "mac" : "windows";
  const container = doc.getElementById("root");
  if (!container) return null;
  keepClicksFromFocus(doc);
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <WindowRouter label={label} />
    </StrictMode>,
  );
  return root;
}

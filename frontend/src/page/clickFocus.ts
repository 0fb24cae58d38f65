// A mouse click leaves no control with the keyboard focus.
//
// WebKitGTK focuses a button, a switch or a radio button that the mouse presses (WebKit on macOS
// does not), and Return and Space then press it again: "Sichern", then Return, then Space saved
// three times. Here a press on such a control keeps the focus off it, as a press on the page's
// background does, and a control that a label or a choice focused with the mouse gives it up
// again. The keyboard is left alone: Tab still moves through the controls, and Return and Space
// press the one it reached.
//
// A control that needs the focus to work (the shortcut recorder, which ends when it loses it)
// carries the attribute data-takes-focus.

// Controls that the mouse presses. A label stands for its switch or radio button.
const PRESSED =
  'button, label, input[type="checkbox"], input[type="radio"], input[type="button"], input[type="submit"], input[type="reset"]';
// Controls that keep the focus after a choice with the mouse: they would open again on Space.
const CHOSEN = 'select, input[type="color"]';

function control(target: EventTarget | null, selector: string): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const found = target.closest(selector);
  return found instanceof HTMLElement && !found.hasAttribute("data-takes-focus") ? found : null;
}

// Installs the rule on a document for the life of the page; returns its removal.
export function keepClicksFromFocus(doc: Document): () => void {
  const win = doc.defaultView;
  if (win === null) return () => {};
  // Whether the mouse, not the keyboard, was used last.
  let byMouse = false;

  const onMouseDown = (event: MouseEvent) => {
    byMouse = true;
    if (control(event.target, PRESSED) === null) return;
    // Moving the focus is the press's default action.
    event.preventDefault();
    // What had the focus loses it, as it would to a press on the background.
    const active = doc.activeElement;
    if (active instanceof HTMLElement && active !== doc.body) active.blur();
  };
  const onKeyDown = () => {
    byMouse = false;
  };
  // A label's click focuses its switch after the press.
  const onFocusIn = (event: FocusEvent) => {
    if (!byMouse) return;
    const target = event.target;
    if (target instanceof HTMLInputElement && control(target, PRESSED) === target) target.blur();
  };
  const onChange = (event: Event) => {
    if (byMouse) control(event.target, CHOSEN)?.blur();
  };

  win.addEventListener("mousedown", onMouseDown, true);
  win.addEventListener("keydown", onKeyDown, true);
  doc.addEventListener("focusin", onFocusIn, true);
  doc.addEventListener("change", onChange, true);
  return () => {
    win.removeEventListener("mousedown", onMouseDown, true);
    win.removeEventListener("keydown", onKeyDown, true);
    doc.removeEventListener("focusin", onFocusIn, true);
    doc.removeEventListener("change", onChange, true);
  };
}

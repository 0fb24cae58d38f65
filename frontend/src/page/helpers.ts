// Small helpers every view shares: fitting content into a stage, fire-and-forget handlers and
// the guard at the end of a switch over a closed set of kinds.

export interface Size {
  width: number;
  height: number;
}

// The scale that fits the content into the available size; never enlarges.
export function fitScale(content: Size, available: Size): number {
  if (content.width <= 0 || content.height <= 0) return 1;
  return Math.min(1, available.width / content.width, available.height / content.height);
}

// Makes a plain event handler of an asynchronous operation: it starts the operation and returns
// at once. A failure is logged to the console and goes nowhere else.
export function withErrorLog<A extends unknown[]>(
  operation: (...args: A) => Promise<unknown> | unknown,
): (...args: A) => void {
  return (...args: A) => {
    (async () => operation(...args))().catch((error: unknown) => console.error(error));
  };
}

export { unreachable } from "../shared/unreachable";

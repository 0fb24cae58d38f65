// Stage instants for the benchmarks: in a web view that the shell started with tracing on (it
// sets Symbol.for("dornak.trace") before the page's script runs), `traceMark` writes
// "trace <name> <milliseconds since the epoch>" to the console, which the shell then sends to its
// standard output. Otherwise it does nothing.
const TRACE_KEY = Symbol.for("dornak.trace");

export function traceMark(name: string): void {
  if ((globalThis as Record<symbol, unknown>)[TRACE_KEY] !== true) return;
  console.info(`trace ${name} ${Date.now()}`);
}

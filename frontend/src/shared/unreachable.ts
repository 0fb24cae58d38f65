// The guard at the end of a switch over a closed set of kinds. It lives below every layer of the
// page, so that the editor's model can use it without the page shell.

export function unreachable(value: never): never {
  throw new Error("Unerwarteter Fall: " + JSON.stringify(value));
}

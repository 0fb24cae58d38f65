// The guard at the end of every switch over a closed set of kinds (marks, tools, actions).

export function unreachable(value: never): never {
  throw new Error("Unerwarteter Fall: " + JSON.stringify(value));
}

// The update panel's states and the texts it shows for them.
import type { Progress } from "../../bridge/types";
import { unreachable } from "../../page/helpers";

export type UpdateStatus =
  | { kind: "checking" }
  | { kind: "current" }
  | { kind: "installing"; version: string; progress: Progress | null }
  | { kind: "failed"; message: string };

// Megabytes of 1,000,000 bytes with one decimal, in German notation: 1234567890 → "1.234,6 MB".
// Written out by hand so that the text does not depend on the web view's locale data.
export function formatMegabytes(bytes: number): string {
  const tenths = Math.round(bytes / 100_000);
  const whole = Math.floor(tenths / 10).toString();
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return `${grouped},${tenths % 10} MB`;
}

export function progressText(downloaded: number, total: number | null): string {
  if (total === null || total === 0) return "Lade herunter … " + formatMegabytes(downloaded);
  if (downloaded >= total) return "Installiere …";
  const percent = Math.floor((downloaded / total) * 100);
  return `Lade herunter … ${percent} % von ${formatMegabytes(total)}`;
}

export function updateStatusText(status: UpdateStatus): string {
  switch (status.kind) {
    case "checking":
      return "Suche nach Updates …";
    case "current":
      return "Dornak ist auf dem neuesten Stand.";
    case "installing":
      return status.progress === null
        ? `Version ${status.version}: Starte …`
        : `Version ${status.version}: ` + progressText(status.progress.downloaded, status.progress.total);
    case "failed":
      return status.message;
    default:
      return unreachable(status);
  }
}

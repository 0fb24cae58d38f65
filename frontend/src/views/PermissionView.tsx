// The window shown when a capture finds no access to the screen: how to grant it, a way to the
// settings and to a restart, and a status line as soon as the core sees the access.
import { useEffect, useState } from "react";
import { openScreenAccessSettings, restartApp, screenAccess } from "../bridge/commands";
import type { ScreenAccess } from "../bridge/types";

export const PERMISSION_POLL_MS = 1500;

export function PermissionView() {
  const [access, setAccess] = useState<ScreenAccess>("denied");

  // Asked at once and then every 1.5 s for as long as the page lives, also while the window is
  // hidden; each poll starts on time whether or not the one before has been answered.
  useEffect(() => {
    let alive = true;
    const poll = () => {
      screenAccess().then(
        (answer) => {
          if (alive) setAccess(answer);
        },
        (error: unknown) => console.error(error),
      );
    };
    poll();
    const timer = window.setInterval(poll, PERMISSION_POLL_MS);
    return () => {
      alive = false;
      window.clearInterval(timer);
    };
  }, []);

  // Failures of the two buttons are not shown.
  const ignore = () => {};
  return (
    <div className="permission">
      <h1>Bildschirmaufnahme erlauben</h1>
      <p>
        Dornak braucht die Berechtigung zur Bildschirmaufnahme, sonst enthalten Aufnahmen nur den
        Schreibtischhintergrund.
      </p>
      <ol>
        <li>Einstellungen öffnen.</li>
        <li>Dornak in der Liste einschalten.</li>
        <li>Dornak neu starten – die Freigabe gilt erst danach.</li>
      </ol>
      <div className="actions">
        <button type="button" onClick={() => void openScreenAccessSettings().catch(ignore)}>
          Einstellungen öffnen
        </button>
        <button type="button" className="primary" onClick={() => void restartApp().catch(ignore)}>
          Neu starten
        </button>
      </div>
      {access === "granted" && <p className="status">Freigabe erkannt. Bitte jetzt neu starten.</p>}
    </div>
  );
}

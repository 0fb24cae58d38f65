// The tab "Updates": the installed version, the state of the search and installation, the
// button that searches again and the switch of the automatic search.
//
// Each showing of the tab mounts the panel anew: it asks for the update the last search found,
// installs it at once, and otherwise searches and installs what the search finds.
import { useEffect, useRef, useState } from "react";
import { appVersion, availableUpdate, checkForUpdate, installUpdate, onUpdateProgress } from "../../bridge/commands";
import { useBridgeEvent } from "../../page/hooks";
import { SettingsRow, Toggle } from "./rows";
import { updateStatusText, type UpdateStatus } from "./updateStatus";

// The host the release feed is fetched from, and who runs it.
const RELEASE_HOST = "github.com";
const RELEASE_SERVICE = "GitHub";

export function UpdatesPanel({
  autoUpdateCheck,
  onAutoUpdateCheck,
}: {
  autoUpdateCheck: boolean;
  onAutoUpdateCheck: (on: boolean) => void;
}) {
  const [version, setVersion] = useState("");
  const [status, setStatus] = useState<UpdateStatus>({ kind: "checking" });
  const shown = useRef(false);

  const fail = (error: unknown) => {
    if (shown.current) setStatus({ kind: "failed", message: String(error) });
  };

  const install = (next: string) => {
    if (!shown.current) return;
    setStatus({ kind: "installing", version: next, progress: null });
    // On success the core restarts the application: the call is never answered.
    installUpdate().catch(fail);
  };

  const check = () => {
    setStatus({ kind: "checking" });
    checkForUpdate().then((found) => {
      if (!shown.current) return;
      if (found) install(found.version);
      else setStatus({ kind: "current" });
    }, fail);
  };

  useBridgeEvent(onUpdateProgress, (progress) => {
    setStatus((now) => (now.kind === "installing" ? { ...now, progress } : now));
  });

  useEffect(() => {
    shown.current = true;
    (async () => {
      try {
        const running = await appVersion();
        if (shown.current) setVersion(running);
        const found = await availableUpdate();
        if (!shown.current) return;
        if (found) install(found.version);
        else check();
      } catch (error) {
        // The status stays "Suche nach Updates …" until the tab is opened again.
        console.error(error);
      }
    })();

    return () => {
      shown.current = false;
    };
    // Once per showing of the tab.
  }, []);

  const busy = status.kind === "checking" || status.kind === "installing";
  return (
    <>
      <SettingsRow label="Installierte Version">{version}</SettingsRow>
      <SettingsRow label="Status">
        <output>{updateStatusText(status)}</output>
      </SettingsRow>
      <SettingsRow label="">
        <button type="button" disabled={busy} onClick={check}>
          Nach Updates suchen
        </button>
      </SettingsRow>
      <hr />
      <SettingsRow label="Automatisch">
        <Toggle
          label="Beim Start und täglich nach Updates suchen"
          checked={autoUpdateCheck}
          onChange={onAutoUpdateCheck}
        />
      </SettingsRow>
      <p className="note">
        Eine neue Version wird heruntergeladen, geprüft und installiert; danach startet Dornak von selbst neu. Bei der
        Suche lädt die App nur eine kleine Versionsdatei von {RELEASE_HOST}. Aufnahmen und persönliche Daten werden
        nicht übertragen; {RELEASE_SERVICE} sieht wie bei jedem Abruf deine IP-Adresse. Das Update wird vor der
        Installation anhand einer Signatur geprüft.
      </p>
    </>
  );
}

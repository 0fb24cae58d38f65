"""Dornak under the harness: the benchmarks' release build (build-bench, with the stage instants of
DORNAK_TRACE=ON on its standard output), its settings in the session's fresh HOME, and its start
until it is ready for the first capture."""
import json
import os
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build-bench"

# Not a first start (no welcome window), no update check; Esc in the editor copies, as a user who
# turned that on finds it.
SETTINGS = {"welcomeShown": True, "permissionEpoch": 1, "autoUpdateCheck": False, "escCopies": True}

AREA_KEY = "ctrl+shift+2"
FULLSCREEN_KEY = "ctrl+shift+1"
OVERLAY_WINDOW = "^Auswahl$"
EDITOR_WINDOW = "^Dornak$"
PIN_WINDOW = "^Pin$"


def build(targets, jobs=3):
    """Configures and builds the benchmarks' release build; the folder of its binaries."""
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DDORNAK_FRONTEND=ON", "-DDORNAK_TRACE=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "-j", str(jobs), "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)
    return BUILD


def binary(build=BUILD):
    return Path(build) / "src" / "app" / "dornak"


def write_settings(env, **changes):
    folder = Path(env["XDG_CONFIG_HOME"]) / "org.dornak.Dornak"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "settings.json").write_text(json.dumps(dict(SETTINGS, **changes)))


def start(session, program, name="dornak", timeout=60, **settings):
    """Dornak started in the session with SETTINGS (and `settings`), once its log says it is ready
    and its overlay window, which it prepares hidden for the first capture, exists (a program that
    makes it only on demand is taken as ready after a while without it); its process."""
    write_settings(session.env, **settings)
    log = session.folder / f"{name}.log"
    offset = log.stat().st_size if log.exists() else 0
    process = session.start(name, [str(program)])
    deadline = time.monotonic() + timeout
    ready_at = None
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"Dornak ended at the start (see {log})")
        if ready_at is None:
            with open(log, "rb") as f:
                f.seek(offset)
                if "Dornak bereit" in f.read().decode(errors="replace"):
                    ready_at = time.monotonic()
        elif (session.run(["xwininfo", "-name", "Auswahl"], timeout=10).returncode == 0
              or time.monotonic() - ready_at > 15):
            return process
        time.sleep(0.2)
    session.stop(process)
    raise RuntimeError(f"Dornak was not ready within {timeout} s (see {log})")


def save_folder(env):
    folder = os.path.join(env["HOME"], "Aufnahmen")
    os.makedirs(folder, exist_ok=True)
    return folder

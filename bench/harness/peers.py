"""The peers: the screenshot tools people use today, from Debian, each set up in the session's fresh
HOME so that it neither asks nor shows anything beside the window that is timed.

  scrot, maim       full screen to a PNG file, the whole process
  flameshot gui     the capture overlay, its daemon running (the daemon is the idle program)
  ksnip -f          a full-screen capture opened in its editor

Missing peers are installed only on request (--install-peers); without it their cases are left out
and said so.
"""
import os
import shutil
import subprocess

PACKAGES = {"scrot": "scrot", "maim": "maim", "flameshot": "flameshot", "ksnip": "ksnip"}

# No tray (there is none), no notifications, no help text on the overlay, no launch message, no
# update check, no autostart; the daemon stays up when idle.
FLAMESHOT_INI = """[General]
disabledTrayIcon=true
showDesktopNotification=false
showHelp=false
showSidePanelButton=false
showStartupLaunchMessage=false
startupLaunch=false
checkForUpdates=false
autoCloseIdleDaemon=false
allowMultipleGuiInstances=false
savePath={save}
savePathFixed=true
"""

# No save prompt on close, one process per run (no single-instance server), no tray, no automatic
# saving or copying, no global hot keys. ksnip adds its window state on the first close; the
# warm-up run takes that.
KSNIP_CONF = """[Application]
PromptSaveBeforeExit=false
UseSingleInstanceString=false
UseTrayIcon=false
AutoCopyToClipboardNewCaptures=false
AutoSaveNewCaptures=false
UseTabs=false

[HotKeys]
GlobalHotKeysEnabled=false
"""


def installed(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return out.returncode == 0 and "ok installed" in out.stdout


def missing(peers):
    return [p for p in peers if p in PACKAGES and not installed(PACKAGES[p])]


def install(peers):
    """apt-get install of the missing peers' packages (as root, or through sudo)."""
    packages = sorted({PACKAGES[p] for p in missing(peers)})
    if not packages:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    if sudo and shutil.which("sudo") is None:
        raise RuntimeError(f"installing {' '.join(packages)} needs root or sudo")
    print(f"peer harness: installing {' '.join(packages)}", flush=True)
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    command = [*sudo, "apt-get", "install", "-y", "-qq", "--no-install-recommends", *packages]
    if subprocess.run(command, env=environment, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run([*sudo, "apt-get", "update", "-qq"], env=environment, check=True)
        subprocess.run(command, env=environment, check=True, stdout=subprocess.DEVNULL)


def version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return out.stdout.strip() or "?"


def configure_flameshot(env):
    folder = os.path.join(env["XDG_CONFIG_HOME"], "flameshot")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "flameshot.ini"), "w") as f:
        f.write(FLAMESHOT_INI.format(save=env["TMPDIR"]))


def configure_ksnip(env):
    folder = os.path.join(env["XDG_CONFIG_HOME"], "ksnip")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "ksnip.conf"), "w") as f:
        f.write(KSNIP_CONF)


def bus_has(session, name):
    out = session.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                       "org.freedesktop.DBus.NameHasOwner", f"string:{name}"], timeout=10)
    return "boolean true" in out.stdout

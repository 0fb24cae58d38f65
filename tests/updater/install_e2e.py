#!/usr/bin/env python3
"""End to end: the release script builds the update probe as 0.4.0 and 0.4.1, the test HTTPS server
serves the release, and the installed 0.4.0 folder installs it, swaps itself and restarts as 0.4.1.
Then the refusals, each from a fresh 0.4.0 folder that must stay as it was: a truncated download,
a bad signature, an archive with "../" entries (signed, so that it reaches the unpacking), and a
folder without the installation marker."""
import argparse
import base64
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

MARKER = ".dornak-install"
PROBE = "dornak-update-probe"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def tree_digest(folder):
    h = hashlib.sha256()
    for base, dirs, files in sorted(os.walk(folder)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            h.update(os.path.relpath(path, folder).encode())
            with open(path, "rb") as f:
                h.update(f.read())
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    failures = []
    passed = 0

    def check(name, ok, detail=""):
        nonlocal passed
        if ok:
            passed += 1
            print("ok  ", name)
        else:
            failures.append(name)
            print("FAIL", name, detail)

    with tempfile.TemporaryDirectory(prefix="dornak-e2e-") as tmp:
        server_dir = os.path.join(tmp, "server")
        server = subprocess.Popen([sys.executable, os.path.join(args.source, "tests/updater/https_server.py"),
                                   "--dir", server_dir], stdout=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline()
            assert line.startswith("PORT "), line
            port = int(line.split()[1])
            base = "https://127.0.0.1:%d" % port
            www = os.path.join(server_dir, "www")

            keys = os.path.join(tmp, "keys")
            os.makedirs(keys)
            secret = os.path.join(keys, "release.key")
            run(["minisign", "-G", "-W", "-p", os.path.join(keys, "release.pub"), "-s", secret],
                stdout=subprocess.DEVNULL)

            def release(version):
                out = os.path.join(tmp, "release-" + version)
                archive = subprocess.run(
                    ["bash", os.path.join(args.source, "scripts/release.sh"), "--version", version,
                     "--secret-key", secret, "--url", base + "/Dornak-%s.tar.gz" % version, "--out", out,
                     "--endpoint", base + "/releases/latest/download/latest.json",
                     "--build-dir", os.path.join(args.work, "build"), "--target", PROBE, "--",
                     "-DCMAKE_BUILD_TYPE=Debug", "-DDORNAK_FRONTEND=OFF",
                     "-DDORNAK_UPDATE_PROBE_CA=" + os.path.join(server_dir, "ca.pem")],
                    check=True, stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]
                return out, archive

            # The release script refuses what cannot work, before it builds or writes anything.
            for name, extra, text in [
                ("a version that is not full", ["--version", "0.4", "--endpoint", base + "/latest.json"],
                 "0.4 ist keine vollständige Version"),
                ("no endpoint", ["--version", "0.4.1"], "--endpoint"),
                ("an endpoint that is not https", ["--version", "0.4.1", "--endpoint", "http://x/latest.json"],
                 "https://"),
            ]:
                out = os.path.join(tmp, "refused-release")
                refused = subprocess.run(
                    ["bash", os.path.join(args.source, "scripts/release.sh"), "--secret-key", secret,
                     "--url", base + "/x.tar.gz", "--out", out] + extra,
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                check("release script refuses " + name,
                      refused.returncode == 2 and text in refused.stdout and not os.path.exists(out), refused.stdout)

            old_out, _ = release("0.4.0")
            new_out, new_archive = release("0.4.1")
            latest = os.path.join(www, "releases/latest/download/latest.json")
            os.makedirs(os.path.dirname(latest))
            shutil.copy(new_archive, os.path.join(www, "Dornak-0.4.1.tar.gz"))
            with open(os.path.join(new_out, "latest.json")) as f:
                manifest = json.load(f)

            def publish(**entry):
                m = json.loads(json.dumps(manifest))
                for key in m["platforms"]:
                    m["platforms"][key].update(entry)
                with open(latest, "w") as f:
                    json.dump(m, f)

            def case_dir(name):
                return os.path.join(tmp, name.replace(" ", "-").replace("/", ""))

            def installed_copy(name):
                folder = os.path.join(case_dir(name), "opt", "Dornak")
                shutil.copytree(os.path.join(old_out, "Dornak"), folder, symlinks=True)
                return folder

            def start(folder):
                env = dict(os.environ, TMPDIR=os.path.join(os.path.dirname(folder), "tmp"))
                os.makedirs(env["TMPDIR"], exist_ok=True)
                return subprocess.run([os.path.join(folder, PROBE)], env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, timeout=120)

            # The update road.
            publish()
            folder = installed_copy("update")
            result = start(folder)
            out = result.stdout
            lines = out.splitlines()
            started = [l for l in lines if "gestartet" in l]
            events = [json.loads(l.split(" ", 2)[2]) for l in lines if l.startswith("event update-progress ")]
            size = os.path.getsize(new_archive)
            check("starts as 0.4.0, restarts as 0.4.1",
                  len(started) == 2 and started[0].endswith("Dornak 0.4.0 gestartet")
                  and started[1].endswith("Dornak 0.4.1 gestartet"), out)
            check("announces the new version once", sum("notification Update für Dornak: Version 0.4.1" in l
                                                         for l in lines) == 1)
            check("progress per piece up to the whole archive",
                  len(events) >= 1 and events[-1] == {"downloaded": size, "total": size}
                  and all(e["total"] == size for e in events)
                  and all(a["downloaded"] < b["downloaded"] for a, b in zip(events, events[1:])), events[-3:])
            check("the restarted program finds itself current", any(
                l.endswith("Dornak ist auf dem neuesten Stand") for l in lines) and result.returncode == 0)
            check("the folder holds the new version",
                  tree_digest(folder) == tree_digest(os.path.join(new_out, "Dornak")))
            check("no working folders left", os.listdir(os.path.join(os.path.dirname(folder), "tmp")) == [])

            # The refusals: each leaves the installed 0.4.0 as it was and working.
            other = os.path.join(keys, "other.key")
            run(["minisign", "-G", "-W", "-p", os.path.join(keys, "other.pub"), "-s", other],
                stdout=subprocess.DEVNULL)

            def signed(path, key, version="0.4.1"):
                sig = path + ".minisig"
                run(["minisign", "-S", "-s", key, "-t", "version:" + version, "-x", sig, "-m", path],
                    stdout=subprocess.DEVNULL)
                with open(sig, "rb") as f:
                    return base64.b64encode(f.read()).decode()

            # A signed release whose folder holds the marker but not the program.
            hollow = os.path.join(www, "hollow.tar.gz")
            with tarfile.open(hollow, "w:gz") as tar:
                for name, data in [("Dornak/" + MARKER, b""), ("Dornak/README", b"x")]:
                    info = tarfile.TarInfo(name)
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))

            evil = os.path.join(www, "evil.tar.gz")
            with tarfile.open(evil, "w:gz") as tar:
                for name, data in [("Dornak/" + MARKER, b""), ("Dornak/" + PROBE, b"#!/bin/sh\n"),
                                   ("Dornak/../../escaped", b"x")]:
                    info = tarfile.TarInfo(name)
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))

            cases = [
                ("truncated download", dict(url=base + "/truncate/Dornak-0.4.1.tar.gz"), None,
                 "Das Update konnte nicht installiert werden: error decoding response body"),
                ("bad signature", dict(signature=signed(new_archive, other)), None,
                 "Das Update konnte nicht installiert werden: "
                 "The signature was created with a different key than the one provided"),
                ("archive with ../ entries", dict(url=base + "/evil.tar.gz", signature=signed(evil, secret)), None,
                 "Das Update konnte nicht installiert werden: Archiveintrag verlässt den Entpackordner: "
                 "Dornak/../../escaped"),
                ("folder without the marker", {}, MARKER,
                 "ist kein Dornak-Programmordner (%s fehlt) und wird nicht ersetzt" % MARKER),
                ("signed archive without the program", dict(url=base + "/hollow.tar.gz", signature=signed(hollow, secret)),
                 None, "Das Archiv enthält das Programm %s nicht als ausführbare Datei" % PROBE),
            ]
            for name, entry, remove, text in cases:
                publish(**entry)
                folder = installed_copy(name)
                if remove:
                    os.remove(os.path.join(folder, remove))
                before = tree_digest(folder)
                result = start(folder)
                lines = result.stdout.splitlines()
                failed = [l for l in lines if l.startswith("install failed: ")]
                check(name + ": refused with its text", len(failed) == 1 and text in failed[0], result.stdout)
                check(name + ": installed folder intact", tree_digest(folder) == before)
                check(name + ": nothing escaped", not any(
                    os.path.exists(os.path.join(d, "escaped")) for d in
                    (tmp, case_dir(name), os.path.join(case_dir(name), "opt"), os.path.join(case_dir(name), "tmp"))))
                check(name + ": did not restart", sum("gestartet" in l for l in lines) == 1)
                # The installed version still runs: with the release taken down it starts and finds nothing.
                os.remove(latest)
                again = start(folder)
                check(name + ": still starts as 0.4.0", "Dornak 0.4.0 gestartet" in again.stdout, again.stdout)
                os.makedirs(os.path.dirname(latest), exist_ok=True)

            # The real release onto a file system too small for it: the installed version stays, byte for byte.
            if os.geteuid() == 0:
                publish()
                small = os.path.join(tmp, "small")
                os.makedirs(small)
                old_size = sum(os.path.getsize(os.path.join(b, f)) for b, _, fs in os.walk(os.path.join(old_out, "Dornak"))
                               for f in fs)
                new_size = os.path.getsize(os.path.join(new_out, "Dornak", PROBE))
                size_kib = (old_size + new_size // 2) // 1024 + 64
                run(["mount", "-t", "tmpfs", "-o", "size=%dk" % size_kib, "tmpfs", small])
                try:
                    folder = os.path.join(small, "Dornak")
                    shutil.copytree(os.path.join(old_out, "Dornak"), folder, symlinks=True)
                    before = tree_digest(folder)
                    env = dict(os.environ, TMPDIR=os.path.join(tmp, "small-tmp"))
                    os.makedirs(env["TMPDIR"], exist_ok=True)
                    result = subprocess.run([os.path.join(folder, PROBE)], env=env, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True, timeout=120)
                    lines = result.stdout.splitlines()
                    failed = [l for l in lines if l.startswith("install failed: ")]
                    check("full file system: refused", len(failed) == 1, result.stdout)
                    check("full file system: installed folder intact", tree_digest(folder) == before)
                    check("full file system: no working folders left", os.listdir(small) == ["Dornak"], os.listdir(small))
                    check("full file system: did not restart", sum("gestartet" in l for l in lines) == 1)
                    os.remove(latest)
                    again = subprocess.run([os.path.join(folder, PROBE)], env=env, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, text=True, timeout=120)
                    check("full file system: still starts as 0.4.0", "Dornak 0.4.0 gestartet" in again.stdout, again.stdout)
                finally:
                    subprocess.run(["umount", "-l", small])
            else:
                print("skip full file system: mounting needs root")
        finally:
            server.terminate()
            server.wait()

    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

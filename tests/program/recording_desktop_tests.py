#!/usr/bin/env python3
"""The built program's screen recording on a desktop: the full screen chosen with its hot key,
started on the control bar and stopped with the hot key again, leaves one H.264 MP4 of the
display's size and about the recorded length in the save folder, marked as a screen capture; an
area chosen in the selection overlay is recorded without the frame around it; and a recording
that runs when the program is told to quit is finished into a playable file first.

    recording_desktop_tests.py PATH_TO_DORNAK
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Program, geometry, screen_size, wait_for, xdotool  # noqa: E402

PROGRAM = None
SCREEN_CAPTURE_ATTRIBUTE = "user.com.apple.metadata:kMDItemIsScreenCapture"
# The desktop behind everything: what the film shows wherever no window is.
BACKGROUND = (48, 96, 192)
# The frame's dashed line.
FRAME = (228, 229, 233)
RECORD_AREA = "ctrl+alt+r"
RECORD_FULLSCREEN = "ctrl+alt+f"


def near(color, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(color, expected))


def probe(path):
    """ffprobe's view of the film's video stream and container."""
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError(f"ffprobe cannot read {path}: {out.stderr}")
    info = json.loads(out.stdout)
    video = [s for s in info["streams"] if s["codec_type"] == "video"]
    if len(video) != 1:
        raise AssertionError(f"{path}: {len(video)} video streams")
    return video[0], info["format"]


def decodes_cleanly(path):
    """Whether every frame of the film decodes without an error."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True, text=True,
                         timeout=120)
    return out.returncode == 0 and not out.stderr.strip(), out.stderr


def frame_at(path, second, width, height):
    """One frame of the film as rows of RGB triples."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(second), "-i", path, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60)
    data = out.stdout
    if len(data) != width * height * 3:
        raise AssertionError(f"no frame at {second} s of {path}: {out.stderr.decode(errors='replace')}")
    return lambda x, y: tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3])


def edge_pixels(width, height, depth=3):
    """Points just inside each edge of a picture, a few along every side."""
    points = []
    for i in range(1, 10):
        x = width * i // 10
        y = height * i // 10
        for d in range(depth):
            points += [(x, d), (x, height - 1 - d), (d, y), (width - 1 - d, y)]
    return points


def wait_for_quietly(probe, timeout):
    try:
        return wait_for("", probe, timeout=timeout)
    except AssertionError:
        return None


class Recording(unittest.TestCase):
    def setUp(self):
        subprocess.run(["xsetroot", "-solid", "#{:02x}{:02x}{:02x}".format(*BACKGROUND)], check=True)
        self.addCleanup(subprocess.run, ["xsetroot", "-def"])
        self.films = tempfile.mkdtemp(prefix="dornak-films-")
        self.addCleanup(shutil.rmtree, self.films, ignore_errors=True)
        self.program = Program(PROGRAM, settings={"welcomeShown": True, "permissionEpoch": 1, "saveFolder": self.films})
        self.addCleanup(self.program.stop)
        wait_for(f"the program's start\n{self.program.output()}",
                 lambda: "Dornak bereit" in self.program.output() or not self.program.running(), timeout=60)
        self.assertTrue(self.program.running(), self.program.output())
        # Out of the way of what is recorded.
        width, height = screen_size()
        xdotool("mousemove", width - 1, height // 2)

    def saved(self):
        return sorted(os.path.join(self.films, n) for n in os.listdir(self.films) if n.endswith(".mp4"))

    def hot_key(self, keys, title):
        """Presses a hot key until the window it brings up is there (the grabs may still be on
        their way right after the start); the window's id."""
        for _ in range(4):
            xdotool("key", "--clearmodifiers", keys)
            try:
                return self.program.window(title, timeout=8)
            except AssertionError:
                pass
        self.fail(f"{keys} brought up no window {title!r}\n{self.program.output()}")

    def start_on_the_bar(self, bar):
        """Clicks the bar's start button; the film once the engine has opened it."""
        x, y, _, height = wait_for("the bar on the screen", lambda: geometry(bar))
        self.assertEqual(height, 48)

        # The page may still be on its way when the window shows: clicked again until it starts.
        # Once started, the place of the button shows the time, where a click does nothing.
        def started():
            xdotool("mousemove", x + 40, y + height // 2, "click", "1")
            return wait_for_quietly(self.saved, 3)
        film = wait_for(f"the film to be started\n{self.program.output()}", started, timeout=45, step=0)
        self.assertEqual(len(film), 1, film)
        return film[0], time.monotonic()

    def marked(self, path):
        try:
            return bool(os.getxattr(path, SCREEN_CAPTURE_ATTRIBUTE))
        except OSError:
            return False

    def stop_with_hot_key(self, film):
        xdotool("key", "--clearmodifiers", RECORD_FULLSCREEN)
        stopped = time.monotonic()
        # The mark comes once the engine has finished the file.
        wait_for(f"the finished film marked\n{self.program.output()}", lambda: self.marked(film), timeout=45)
        wait_for("the recording windows to go",
                 lambda: not self.program.windows("Bildschirmaufnahme") and not self.program.windows("Aufnahmebereich"),
                 timeout=15)
        return stopped

    def test_the_full_screen_recorded_for_a_few_seconds_is_one_marked_h264_film_of_the_display(self):
        width, height = screen_size()
        bar = self.hot_key(RECORD_FULLSCREEN, "Bildschirmaufnahme")
        film, started = self.start_on_the_bar(bar)
        # A few seconds of recording; the film only grows meanwhile.
        time.sleep(3)
        stopped = self.stop_with_hot_key(film)

        self.assertEqual(self.saved(), [film])
        video, container = probe(film)
        self.assertEqual(video["codec_name"], "h264")
        self.assertEqual((video["width"], video["height"]), (width, height))
        duration = float(container["duration"])
        # The engine may still be starting when the file appears, and on a busy machine frames come late.
        self.assertGreater(duration, 1.5, container)
        self.assertLess(duration, stopped - started + 2, container)
        self.assertTrue(self.program.running(), self.program.output())
        ok, errors = decodes_cleanly(film)
        self.assertTrue(ok, errors)
        # The display's edges touch the area: no frame is drawn into the film there.
        pixel = frame_at(film, duration / 2, width, height)
        framed = [p for p in edge_pixels(width, height) if near(pixel(*p), FRAME, 40)]
        self.assertEqual(framed, [], "the frame shows at the film's edges")

    def test_an_area_with_room_around_it_is_recorded_without_its_frame(self):
        left, top, right, bottom = 400, 300, 1000, 700
        self.hot_key(RECORD_AREA, "Auswahl")
        time.sleep(0.5)
        moves = []
        for i in range(1, 7):
            moves += ["mousemove", left + (right - left) * i // 6, top + (bottom - top) * i // 6, "sleep", "0.03"]
        xdotool("mousemove", left, top, "sleep", "0.1", "mousedown", "1", *moves, "sleep", "0.1", "mouseup", "1")
        bar = self.program.window("Bildschirmaufnahme", timeout=20)
        self.program.window("Aufnahmebereich", timeout=10)
        film, _ = self.start_on_the_bar(bar)  # the bar lies below the area: the pointer stays out of it
        time.sleep(2)
        self.stop_with_hot_key(film)

        video, container = probe(film)
        width, height = video["width"], video["height"]
        self.assertEqual(video["codec_name"], "h264")
        self.assertLessEqual(abs(width - (right - left)), 2, video)
        self.assertLessEqual(abs(height - (bottom - top)), 2, video)
        pixel = frame_at(film, float(container["duration"]) / 2, width, height)
        points = edge_pixels(width, height)
        framed = [(p, pixel(*p)) for p in points if near(pixel(*p), FRAME, 40)]
        self.assertEqual(framed, [], "the frame shows inside the recorded area")
        # What lies below the frame window shows through it, with or without a compositor.
        covered = [(p, pixel(*p)) for p in points if not near(pixel(*p), BACKGROUND, 40)]
        self.assertEqual(covered, [], "the film does not show the desktop at the area's edges")

    def test_quitting_during_a_recording_finishes_a_playable_film(self):
        bar = self.hot_key(RECORD_FULLSCREEN, "Bildschirmaufnahme")
        film, _ = self.start_on_the_bar(bar)
        time.sleep(2)
        # The session ends the program as the quit item does.
        self.program.process.terminate()
        try:
            status = self.program.process.wait(timeout=45)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end\n{self.program.output()}")
        self.assertEqual(status, 0, self.program.output())
        self.assertEqual(self.saved(), [film])
        video, container = probe(film)
        self.assertEqual(video["codec_name"], "h264")
        self.assertGreater(float(container["duration"]), 0.5, container)
        ok, errors = decodes_cleanly(film)
        self.assertTrue(ok, errors)
        self.assertTrue(self.marked(film), "the film finished at the quit is not marked")


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()

"""Ending the program while a session records: closing the window, SIGTERM and SIGINT stop and
store the recording before the program ends with exit code 0; after kill -9 nothing can store it,
and opening the session in the next run recovers the recording.wav left in its folder. Each run
starts on the same data folder as the one before. A page that never finishes its part does not
keep the program from ending."""

import os
import signal
import subprocess
import sys
import uuid
from pathlib import Path

from e2e import Road, check, front_matter, parse_args, run

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from webdriver import Driver  # noqa: E402

PASSWORD = "correct horse 42"
STUDENT = "Exit Student"

# WebKitWebDriver starts the program itself and does not tell how it ended: this stand-in for
# the program, which the driver starts instead, runs it and keeps its process id and its exit
# status in files beside itself.
RUNNER = """#!/usr/bin/env python3
import os, subprocess, sys
here = os.path.dirname(os.path.abspath(__file__))
child = subprocess.Popen([{program!r}, *sys.argv[1:]])
with open(os.path.join(here, "program.pid.tmp"), "w") as f:
    f.write(str(child.pid))
os.replace(os.path.join(here, "program.pid.tmp"), os.path.join(here, "program.pid"))
code = child.wait()
with open(os.path.join(here, "program.exit.tmp"), "w") as f:
    f.write(str(code))
os.replace(os.path.join(here, "program.exit.tmp"), os.path.join(here, "program.exit"))
"""


class ExitRoad(Road):
    def __init__(self, args, name="exit"):
        super().__init__(args, name)
        self.runner = self.work / "runner" / "quillbay-runner"
        self.runner.parent.mkdir()
        self.runner.write_text(RUNNER.format(program=str(Path(args.program).resolve())))
        self.runner.chmod(0o755)

    def launch(self):
        """Starts the program through the runner on a fresh driver, after closing the one it
        replaces (the road's first, or the last run's); keeps the program's process id."""
        for name in ("program.pid", "program.exit"):
            (self.runner.parent / name).unlink(missing_ok=True)
        self.close()
        self.driver = Driver(self.env, self.work / "webdriver.log")
        self.start(self.runner)
        pid_file = self.runner.parent / "program.pid"
        self.pid = int(self.wait_file("the program's process id", lambda: pid_file.exists() and pid_file.read_text()))
        return self.session

    def ended(self):
        """Waits for the program to end; gives its exit status (negative: the signal that ended it)."""
        exit_file = self.runner.parent / "program.exit"
        code = int(self.wait_file("the program to end", lambda: exit_file.exists() and exit_file.read_text(),
                                  timeout=60))
        self.close()  # the driver's session went with the program
        return code


def record(road, s, topic):
    """Opens the student, adds a session, starts recording; waits until its WAV holds sound."""
    s.wait_text(".list-row-title", STUDENT).click()
    s.wait_text("h1.page-title", STUDENT)
    road.fill("#session-topic", topic)
    s.find("form.form-row button[type=submit]").click()
    s.wait_text(".recording-panel", "Ready to record this session")
    student_dir = road.student_folders()[0]
    folder = next(d for d in road.session_folders(student_dir) if topic.lower() in d.name)
    s.enabled_button("Start recording").click()
    s.wait_text(".recording-panel", "Recording")
    wav = folder / "recording.wav"
    # 16 kHz mono 16-bit: 32,000 bytes a second after the 44-byte header.
    road.wait_file("a second of recording", lambda: wav.exists() and wav.stat().st_size > 44 + 32000)
    return folder


def stored(folder):
    fields = front_matter(folder / "session.md")
    return fields["status"] == "recorded" and fields["recording_file"] == "recording.wav" and \
        float(fields["duration_seconds"] or 0) > 0


def open_session(road, s, topic):
    """From the students list, opens the session and waits for its stored recording in the player."""
    s.wait_text(".list-row-title", STUDENT).click()
    s.wait_text("h1.page-title", STUDENT)
    s.wait_text(".list-row-title", topic).click()
    s.wait_text("h1.page-title", topic)
    s.wait_text(".badge-success", "Saved", timeout=60)
    check(not s.find_all(".recording-panel"), "no recorder panel for a stored recording")
    return s.wait("the player to know the recording's length", lambda: s.script(
        "const a = document.querySelector('audio');"
        "if (!a) return null;"
        "if (a.readyState < 1) { if (a.networkState === 3 || a.error) a.load(); return null; }"
        "return isFinite(a.duration) && a.duration > 0 ? a.duration : null;"), timeout=60)


def back_to_students(s):
    s.find(".back-link").click()
    s.wait_css("#session-topic")
    s.find(".back-link").click()
    s.wait_css("#student-name")


def steps(road):
    s = road.launch()
    road.sign_up(f"tutor-{uuid.uuid4().hex[:8]}@example.com", PASSWORD)
    road.fill("#student-name", STUDENT)
    s.find("form.form-row button[type=submit]").click()
    s.wait_text("h1.page-title", STUDENT)
    s.find(".back-link").click()

    # --- every exit that is not a kill stores the live recording first -----------------------
    folders = {}
    for topic, way in [("Closed", "close"), ("Terminated", signal.SIGTERM), ("Interrupted", signal.SIGINT)]:
        folder = record(road, s, topic)
        if way == signal.SIGINT:
            s.button("Pause").click()
            s.wait_text(".recording-panel", "Paused")
        if way == "close":
            subprocess.run([road.args.close_tool, "Quillbay"], env=road.env, check=True, timeout=30)
        else:
            os.kill(road.pid, way)
        code = road.ended()
        check(code == 0, f"{topic}: exit code {code}")
        check(stored(folder), f"{topic}: the recording is stored before the program ended: "
                              f"{front_matter(folder / 'session.md')}")
        folders[topic] = folder
        s = road.launch()

    # --- kill -9: the next run recovers the recording -----------------------------------------
    folder = record(road, s, "Killed")
    os.kill(road.pid, signal.SIGKILL)
    code = road.ended()
    check(code == -signal.SIGKILL, f"kill -9: exit status {code}")
    fields = front_matter(folder / "session.md")
    check(fields["status"] == "created" and fields["recording_file"] is None,
          f"nothing stored the killed recording: {fields}")
    size = (folder / "recording.wav").stat().st_size
    s = road.launch()
    played = open_session(road, s, "Killed")
    fields = front_matter(folder / "session.md")
    check(stored(folder), f"opening the session stored the recovered recording: {fields}")
    check((folder / "recording.wav").stat().st_size == size, "the recovered recording.wav is unchanged")
    duration = float(fields["duration_seconds"])
    check(abs(played - duration) < 0.5, f"the player plays the recovered recording: {played} vs {duration}")
    shown = s.find(".card-header .text-sm.muted").text
    check(shown == f"{int(duration) // 60}:{int(duration) % 60:02d}", f"the shown length: {shown}")
    road.screenshot("recovered")

    # The list shows all four recorded, and the sessions stored at exit play as well.
    s.find(".back-link").click()
    s.wait("four recorded sessions", lambda: s.script(
        "return [...document.querySelectorAll('.list-row .badge')].map(b => b.textContent);").count("Recorded") == 4)
    road.screenshot("sessions-after-exits")
    s.find(".back-link").click()
    s.wait_css("#student-name")
    for topic, folder in folders.items():
        played = open_session(road, s, topic)
        duration = float(front_matter(folder / "session.md")["duration_seconds"])
        check(abs(played - duration) < 0.5, f"{topic}: the player plays the stored recording: {played} vs {duration}")
        back_to_students(s)

    # The wait for the page is bounded: a page that never finishes does not keep the program.
    s.script("window.addEventListener('quillbay-exit-requested',"
             "  (event) => event.detail.waitUntil(new Promise(() => {})));")
    os.kill(road.pid, signal.SIGTERM)
    check(road.ended() == 0, "SIGTERM with a page that never finishes ends with exit code 0")


if __name__ == "__main__":
    args = parse_args(lambda parser: parser.add_argument("--close-tool", required=True,
                                                         help="x-close-window: closes a window as a window manager does"))
    run(lambda: ExitRoad(args), steps)

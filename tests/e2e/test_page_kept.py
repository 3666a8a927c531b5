"""A recording is never left running where the tutor cannot see or stop it. While a session
records, no way of reloading or leaving the page works (the context menu's Reload, the keys a
browser uses, the page's own script, a form): the screen keeps showing the recording, and Stop
stores it with the length of its file. When the page's web process dies, the program ends with
exit code 101 and takes the sidecar with it; the recording file then stays as it is, and opening
the session in the next run stores it with that length."""

import os
import signal
import subprocess
import time
import uuid

from e2e import check, child_process, front_matter, parse_args, process_alive, run, seconds, wav_seconds
from test_exit import PASSWORD, STUDENT, ExitRoad, open_session, record, stored

# Each script that would reload or leave the page, run by the page itself.
LEAVING_SCRIPTS = [
    "location.reload();",
    "history.go(0);",
    "location.href = location.href;",
    "location.assign('/index.html?again');",
    "const f = document.createElement('form'); f.action = '/index.html'; document.body.appendChild(f); f.submit();",
]
# Keys and mouse buttons with which browsers reload or go back and forward.
LEAVING_KEYS = ["F5", "ctrl+r", "ctrl+shift+r", "ctrl+F5", "alt+Left", "alt+Right", "BackSpace"]
LEAVING_BUTTONS = ["8", "9"]


def timer_seconds(s):
    minutes, secs = s.find(".recording-timer").text.split(":")
    return int(minutes) * 60 + int(secs)


def still_recording(s, what, since):
    """The same page still shows the recording live, its timer counting on from `since`."""
    try:
        same = s.script("return window.__samePage === true;")
    except Exception as failure:  # the driver loses a page that was replaced
        raise AssertionError(f"after {what}: the page is gone ({failure})") from None
    check(same, f"after {what}: the page was loaded anew")
    check("Recording" in s.find(".recording-panel").text, f"after {what}: the recording is no longer shown")
    s.wait(f"the timer to count on after {what}", lambda: timer_seconds(s) > since, timeout=10)
    return timer_seconds(s)


def steps(road):
    s = road.launch()
    road.sign_up(f"tutor-{uuid.uuid4().hex[:8]}@example.com", PASSWORD)
    road.fill("#student-name", STUDENT)
    s.find("form.form-row button[type=submit]").click()
    s.wait_text("h1.page-title", STUDENT)
    s.find(".back-link").click()

    # --- no reload and no navigation while recording -----------------------------------------
    folder = record(road, s, "Reloaded")
    s.script("window.__samePage = true;")
    window = road.wait_file("the window", lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Quillbay$"], env=road.env,
        capture_output=True, text=True).stdout.split())[0]

    def xdo(*words):
        subprocess.run(["xdotool", *words], env=road.env, check=True, timeout=30)

    counted = timer_seconds(s)
    # The web view's menu on the page's background offered Back, Forward, Stop and Reload; "r"
    # chooses Reload in it.
    xdo("mousemove", "--window", window, "20", "680")
    xdo("click", "3")
    time.sleep(1.0)
    road.screenshot("context-menu")
    xdo("key", "r")
    time.sleep(1.0)
    xdo("key", "Escape")
    counted = still_recording(s, "Reload in the context menu", counted)
    for keys in LEAVING_KEYS:
        xdo("click", "1")  # the page's background has the focus
        xdo("key", keys)
        time.sleep(0.5)
        counted = still_recording(s, f"the key {keys}", counted)
    for button in LEAVING_BUTTONS:
        xdo("click", button)
        time.sleep(0.5)
        counted = still_recording(s, f"the mouse button {button}", counted)
    for script in LEAVING_SCRIPTS:
        s.script(script)
        time.sleep(0.7)
        counted = still_recording(s, script, counted)
    check(s.url() == "quillbay://localhost/index.html", f"the view's address: {s.url()}")

    s.button("Stop").click()
    s.wait_text(".badge-success", "Saved", timeout=60)
    fields = road.wait_record("the recording stored", folder / "session.md",
                              lambda f: f.get("status") == "recorded" and seconds(f) is not None)
    wav = folder / "recording.wav"
    size = wav.stat().st_size
    time.sleep(1.0)
    check(wav.stat().st_size == size, "nothing writes the recording after Stop")
    check(abs(seconds(fields) - wav_seconds(wav)) < 0.15,
          f"stored length {seconds(fields)} s, file {wav_seconds(wav)} s")
    s.find(".back-link").click()
    s.wait_css("#session-topic")
    s.find(".back-link").click()
    s.wait_css("#student-name")

    # --- the page's web process dies while recording -----------------------------------------
    folder = record(road, s, "Crashed")
    sidecar = child_process(road.pid, "sidecar")
    os.kill(child_process(road.pid, "WebKitWebProces"), signal.SIGKILL)
    code = road.ended()
    check(code == 101, f"the program ends with exit code 101 when its page is gone: {code}")
    road.wait_file("the sidecar to end with the program", lambda: not process_alive(sidecar), timeout=10)
    wav = folder / "recording.wav"
    size = wav.stat().st_size
    time.sleep(1.0)
    check(wav.stat().st_size == size, "nothing writes the recording once the program has ended")
    fields = front_matter(folder / "session.md")
    check(fields["status"] == "created", f"nothing stored the recording when the page died: {fields}")

    s = road.launch()
    played = open_session(road, s, "Crashed")
    fields = front_matter(folder / "session.md")
    check(stored(folder), f"opening the session stored the recording: {fields}")
    check(wav.stat().st_size == size, "the recording file is unchanged")
    check(abs(seconds(fields) - wav_seconds(wav)) < 0.01,
          f"stored length {seconds(fields)} s, file {wav_seconds(wav)} s")
    check(abs(played - seconds(fields)) < 0.5, f"the player plays it: {played} s")
    road.screenshot("crash-recovered")


if __name__ == "__main__":
    args = parse_args(lambda parser: parser.add_argument("--close-tool", required=True,
                                                         help="x-close-window: closes a window as a window manager does"))
    run(lambda: ExitRoad(args, "page-kept"), steps)

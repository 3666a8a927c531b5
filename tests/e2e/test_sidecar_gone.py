"""The sidecar ends while a session records (kill -9; nothing restarts it): the screen leaves the
recording at once and says in plain words that it stopped and that a restart keeps what was
recorded, and no longer offers recording or uploading there. The player, Analyze and an upload's
measurement say the same words instead of the web view's network error. The program still ends
normally, and opening the session in the next run stores the recording with the length of its
file."""

import os
import shutil
import signal
import subprocess
import time
import uuid

from e2e import check, child_process, front_matter, parse_args, run, seconds, wav_seconds
from test_exit import PASSWORD, STUDENT, ExitRoad, open_session, record, stored

RECORDING_ENDED = ("Recording stopped because the recording service ended. "
                   "Restart Quillbay; what was recorded is kept.")
SIDECAR_ENDED = "The recording service has ended. Restart Quillbay; what was recorded is kept."

# Keeps every text the error line shows, in order, with null while it is not there.
WATCH_ERROR_LINE = """
window.__errorLines = [];
const seen = () => {
  const line = document.querySelector('.form-message-error');
  const text = line ? line.textContent : null;
  if (window.__errorLines.at(-1) !== text) window.__errorLines.push(text);
};
seen();
new MutationObserver(seen).observe(document.body, {childList: true, subtree: true, characterData: true});
"""


def error_line(s):
    found = s.find_all(".form-message-error")
    return found[0].text if found else None


def says_after(s, what, act, text):
    """Runs act(); the error line is cleared and then shows text, and nothing else on the way."""
    s.script(WATCH_ERROR_LINE)
    act()
    lines = s.wait(f"the error line after {what}", lambda: (lambda seen: seen if text in seen[1:] else None)(
        s.script("return window.__errorLines;")), timeout=30)
    check(None in lines[:lines.index(text, 1)], f"{what}: the error line was not set anew: {lines}")
    check(all(line in (None, text) for line in lines[1:]), f"{what}: the error line showed {lines}")


def steps(road):
    s = road.launch()
    road.sign_up(f"tutor-{uuid.uuid4().hex[:8]}@example.com", PASSWORD)
    road.fill("#student-name", STUDENT)
    s.find("form.form-row button[type=submit]").click()
    s.wait_text("h1.page-title", STUDENT)
    s.find(".back-link").click()

    # A stored recording, for the player and the analysis once the sidecar is gone.
    kept = record(road, s, "Kept")
    s.button("Stop").click()
    s.wait_text(".badge-success", "Saved", timeout=60)
    road.wait_file("the first recording stored", lambda: stored(kept))
    s.find(".back-link").click()
    s.wait_css("#session-topic")
    s.find(".back-link").click()
    s.wait_css("#student-name")

    # --- the sidecar ends while recording ----------------------------------------------------
    folder = record(road, s, "Interrupted")
    os.kill(child_process(road.pid, "sidecar"), signal.SIGKILL)
    s.wait("the screen to leave the recording", lambda: not s.find_all(".recording-timer"), timeout=15)
    check(not s.find_all(".recording-dot"), "no recording is shown")
    check(s.find(".recording-panel").text.startswith("Ready to record this session"),
          f"the recorder: {s.find('.recording-panel').text!r}")
    check(error_line(s) == RECORDING_ENDED, f"the error line: {error_line(s)!r}")
    for label in ("Start recording", "Upload recording"):
        check(not s.button(label).enabled, f"{label!r} is not offered once the sidecar has ended")
    road.screenshot("sidecar-ended")
    fields = front_matter(folder / "session.md")
    check(fields["status"] == "created", f"nothing was stored without the sidecar: {fields}")
    wav = folder / "recording.wav"
    size = wav.stat().st_size
    check(size > 44 + 32000, f"the recording file holds what was recorded: {size} bytes")

    # --- the other actions that need the sidecar ---------------------------------------------
    s.find(".back-link").click()
    s.wait_text(".list-row-title", "Kept").click()
    s.wait_text(".badge-success", "Saved", timeout=30)
    s.wait("the player's failure on the error line", lambda: error_line(s) == SIDECAR_ENDED, timeout=30)
    says_after(s, "Analyze", lambda: s.button("Analyze").click(), SIDECAR_ENDED)
    chosen = road.work / "files" / "lesson.wav"
    chosen.parent.mkdir(exist_ok=True)
    shutil.copy(kept / "recording.wav", chosen)
    says_after(s, "an upload", lambda: (s.button("Replace with uploaded file").click(),
                                        road.choose_file_in_dialog(chosen)), SIDECAR_ENDED)
    road.screenshot("actions-without-sidecar")

    # --- the program ends as usual; the next run stores the recording ------------------------
    subprocess.run([road.args.close_tool, "Quillbay"], env=road.env, check=True, timeout=30)
    check(road.ended() == 0, "closing the window ends the program with exit code 0")
    check(wav.stat().st_size == size, "the recording file is as the sidecar left it")
    s = road.launch()
    played = open_session(road, s, "Interrupted")
    fields = front_matter(folder / "session.md")
    check(stored(folder), f"opening the session stored the recording: {fields}")
    check(abs(seconds(fields) - wav_seconds(wav)) < 0.01,
          f"stored length {seconds(fields)} s, file {wav_seconds(wav)} s")
    check(abs(played - seconds(fields)) < 0.5, f"the player plays it: {played} s")
    time.sleep(0.5)
    check(error_line(s) is None, f"with a new sidecar nothing is reported: {error_line(s)!r}")


if __name__ == "__main__":
    args = parse_args(lambda parser: parser.add_argument("--close-tool", required=True,
                                                         help="x-close-window: closes a window as a window manager does"))
    run(lambda: ExitRoad(args, "sidecar-gone"), steps)

"""A chosen file that changes while it is imported. The chosen path holds, in turn, a spoken WAV
and a file that is no audio, each put there by one atomic rename every millisecond or so, while
the tutor replaces the session's recording with it again and again through the native file
dialog. The page measures the chosen file, the program copies it, and the page measures the copy:
whatever the path held at each moment, after every try the session either has the spoken WAV as
its recording with that file's length stored, or is exactly as it was before the try, the error
line naming the chosen file."""

import os
import subprocess
import threading
import time
import uuid

from e2e import Road, check, front_matter, parse_args, run, seconds, wav_seconds

PASSWORD = "correct horse 42"
TRIES = 12

# Counts the page's uploads as the button shows them: "Uploading..." appearing and going again.
WATCH_UPLOADS = """
window.__uploads = {started: 0, ended: 0};
const busy = () => [...document.querySelectorAll('button')].some(b => b.textContent.includes('Uploading...'));
let was = busy();
new MutationObserver(() => {
  const now = busy();
  if (now && !was) window.__uploads.started += 1;
  if (!now && was) window.__uploads.ended += 1;
  was = now;
}).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
"""


def shown_files(folder):
    """The session folder's files that are not hidden, with their bytes."""
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir()) if not p.name.startswith(".")}


def settled(road, folder):
    """Waits until nothing hidden is left in the folder (a replaced recording goes after the
    answer) and gives its files."""
    road.wait_file("the replaced recording to go",
                   lambda: not any(p.name.startswith(".") for p in folder.iterdir()))
    return shown_files(folder)


class Swapper(threading.Thread):
    """Puts `good` and `junk` in turn at `chosen`, each by a hard link renamed over it."""

    def __init__(self, chosen, good, junk):
        super().__init__(daemon=True)
        self.chosen, self.sources = chosen, (good, junk)
        self.running = True

    def run(self):
        following = self.chosen.with_name(".following")
        turn = 0
        while self.running:
            os.link(self.sources[turn], following)
            os.rename(following, self.chosen)
            turn = 1 - turn
            time.sleep(0.001)


def steps(road):
    s = road.start()
    road.sign_up(f"tutor-{uuid.uuid4().hex[:8]}@example.com", PASSWORD)
    road.add_student("Sam Swap")
    road.add_session("Swaps")
    folder = road.session_folders(road.student_folders()[0])[0]

    first, good = road.work / "first.wav", road.work / "good.wav"
    subprocess.run(["flite", "-voice", "slt", "-t", "fractions", "-o", str(first)], check=True)
    subprocess.run(["flite", "-voice", "slt", "-t", "ratios and percentages, then the homework",
                    "-o", str(good)], check=True)
    junk = road.work / "junk"
    junk.write_text("not audio")
    good_bytes, good_length = good.read_bytes(), wav_seconds(good)

    # The session's first recording, from a file nobody changes.
    s.enabled_button("Upload recording").click()
    road.choose_file_in_dialog(first)
    s.wait_text(".badge-success", "Saved", timeout=60)
    road.wait_record("the first import's length", folder / "session.md",
                     lambda f: f.get("recording_file") == "recording.wav" and seconds(f) is not None)

    chosen = road.work / "lesson.wav"
    chosen.write_bytes(good_bytes)
    swapper = Swapper(chosen, good, junk)
    swapper.start()
    s.script(WATCH_UPLOADS)
    outcomes = []
    try:
        for attempt in range(1, TRIES + 1):
            before = settled(road, folder)
            s.enabled_button("Replace with uploaded file").click()
            road.choose_file_in_dialog(chosen)
            s.wait(f"upload {attempt} to end", lambda: s.script(
                "return window.__uploads.ended >= arguments[0];",
                attempt), timeout=120)
            error = s.script("const e = document.querySelector('.form-message-error');"
                             "return e ? e.textContent : null;")
            after = settled(road, folder)
            record = front_matter(folder / "session.md")
            if error is None:
                outcomes.append("imported")
                check(after.get("recording.wav") == good_bytes,
                      f"try {attempt}: the recording is the spoken WAV: {after.get('recording.wav', b'')[:16]!r}")
                length = seconds(record)
                check(length is not None and abs(length - good_length) < 0.05,
                      f"try {attempt}: the stored length is the spoken WAV's {good_length} s: {record}")
                check(record.get("status") == "recorded", f"try {attempt}: {record}")
            else:
                outcomes.append("refused")
                check(after == before, f"try {attempt}: a refused import changed the session's files "
                                       f"({error!r}): {sorted(before)} -> {sorted(after)}")
                check(str(chosen) in error, f"try {attempt}: the error names the chosen file: {error!r}")
    finally:
        swapper.running = False
        swapper.join()
    print(f"outcomes: {outcomes}")
    road.screenshot("swapped")


if __name__ == "__main__":
    args = parse_args()
    run(lambda: Road(args, "import-swapped"), steps)

"""One key press opens one file dialog: Space pressed twice quickly, as real key presses on the X
display, on the focused "Upload recording" button shows a single dialog, round after round; each
cancel leaves the session as it was."""

import subprocess
import time
import uuid

from e2e import Road, check, parse_args, run  # puts tests/support on the path
import file_dialog  # noqa: E402

PASSWORD = "correct horse 42"
ROUNDS = 5
# After the first dialog has shown, how long a second one is looked for. A second open is asked
# for by the second press, before the first dialog takes the keyboard, and shows at once.
SECOND_DIALOG_LOOK = 3.0


def xdotool(env, *words):
    done = subprocess.run(["xdotool", *words], env=env, capture_output=True, text=True, timeout=30)
    check(done.returncode == 0, f"xdotool {' '.join(words)} failed: {done.stderr.strip()}")
    return done.stdout.strip()


def dialogs(env):
    return file_dialog.visible_windows(env, "^Open File$")


def focus_upload_button(road, window):
    """Gives the program's window the X focus and the page's focus to "Upload recording", and
    starts counting the key presses that reach the button as clicks (window.__keyClicks)."""
    s = road.session
    s.enabled_button("Upload recording")
    xdotool(road.env, "windowfocus", "--sync", window)
    focused = s.script("""
        const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Upload recording');
        window.__keyClicks = 0;
        if (!b.dataset.counted) {
          b.dataset.counted = 'yes';
          b.addEventListener('click', (e) => { if (e.detail === 0) window.__keyClicks += 1; }, true);
        }
        b.focus();
        return document.activeElement === b && document.hasFocus();""")
    check(focused, "the upload button holds the focus")


def press_space_twice(road, window):
    """Space twice, with no pause, through the X server's keyboard. Gives the most dialogs seen
    shown at once, and how many of the presses reached the button (a press that comes after the
    first dialog has shown goes to the dialog)."""
    env = road.env
    focus_upload_button(road, window)
    xdotool(env, "key", "--delay", "0", "space", "space")
    road.wait_file("a file dialog", lambda: dialogs(env), timeout=30)
    most = 0
    end = time.monotonic() + SECOND_DIALOG_LOOK
    while time.monotonic() < end:
        most = max(most, len(dialogs(env)))
        time.sleep(0.05)
    return most, road.session.script("return window.__keyClicks;")


def cancel_dialogs(road):
    env = road.env
    while dialogs(env):
        window = dialogs(env)[0]
        file_dialog.cancel(env, window, lambda: window in dialogs(env))
    road.session.enabled_button("Upload recording")


def steps(road):
    s = road.start()
    road.sign_up(f"tutor-{uuid.uuid4().hex[:8]}@example.com", PASSWORD)
    road.add_student("Uma Upload")
    road.add_session("Once")
    s.wait_text(".recording-panel", "Ready to record this session")
    folder = road.session_folders(road.student_folders()[0])[0]
    files_before = sorted(p.name for p in folder.iterdir())
    windows = file_dialog.visible_windows(road.env, "^Quillbay$")
    check(len(windows) == 1, f"one program window: {windows}")

    seen = []
    for round_number in range(ROUNDS):
        seen.append(press_space_twice(road, windows[0]))
        if round_number == 0:
            road.screenshot("dialog")
        cancel_dialogs(road)
    shown = [most for most, _ in seen]
    check(shown == [1] * ROUNDS, f"dialogs shown at once after Space twice, round by round: {shown}")
    check(any(presses == 2 for _, presses in seen),
          f"in no round did both presses reach the button before the dialog took the keyboard: {seen}")
    s.wait_text(".recording-panel", "Ready to record this session")
    check(sorted(p.name for p in folder.iterdir()) == files_before, "the cancels changed no file")


if __name__ == "__main__":
    args = parse_args()
    run(lambda: Road(args, "upload-once"), steps)

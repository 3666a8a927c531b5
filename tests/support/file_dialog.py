"""Driving GTK's open-file dialog with xdotool under Xvfb (no window manager runs there).

Every key goes to the dialog's own window (xdotool --window), never to whichever window happens to
hold the focus, so that no keystroke lands in the program's page. A dialog that has just been
mapped may not take keys yet, and that moment cannot be seen from outside: the path is typed again
(the location entry's text replaced) until the dialog closes or the deadline passes.
"""

import subprocess
import time


def _xdotool(env, *words):
    return subprocess.run(["xdotool", *words], env=env, capture_output=True, text=True, timeout=30)


def visible_windows(env, name):
    """Ids of the visible windows whose title matches the regular expression name."""
    return _xdotool(env, "search", "--onlyvisible", "--name", name).stdout.split()


def _closed_within(is_open, until):
    """Polls is_open() until it is false (True) or the monotonic time `until` has come (False)."""
    while time.monotonic() < until:
        if not is_open():
            return True
        time.sleep(0.1)
    return False


def choose_path(env, window, path, is_open, timeout=60, attempt_wait=8):
    """Types path into the dialog `window` and confirms it; returns once is_open() is false.

    is_open() tells whether the dialog is still shown. Each attempt focuses the dialog, opens its
    location entry (ctrl+l), selects what it holds (ctrl+a), types the path and presses Return,
    then waits up to attempt_wait seconds for the dialog to close."""
    deadline = time.monotonic() + timeout
    attempts = 0
    while True:
        attempts += 1
        _xdotool(env, "windowfocus", "--sync", window)
        for step in (["key", "--window", window, "ctrl+l"], ["key", "--window", window, "ctrl+a"],
                     ["type", "--delay", "30", "--window", window, str(path)],
                     ["key", "--window", window, "Return"]):
            done = _xdotool(env, *step)
            if done.returncode != 0 and not is_open():
                return
            if done.returncode != 0:
                raise AssertionError(f"xdotool {' '.join(step)} failed: {done.stderr.strip()}")
        if _closed_within(is_open, min(deadline, time.monotonic() + attempt_wait)):
            return
        if time.monotonic() >= deadline:
            raise AssertionError(f"the file dialog did not take the path {path} ({attempts} attempts)")


def cancel(env, window, is_open, timeout=60, attempt_wait=8):
    """Presses Escape in the dialog `window` until is_open() is false."""
    deadline = time.monotonic() + timeout
    while True:
        _xdotool(env, "windowfocus", "--sync", window)
        _xdotool(env, "key", "--window", window, "Escape")
        if _closed_within(is_open, min(deadline, time.monotonic() + attempt_wait)):
            return
        if time.monotonic() >= deadline:
            raise AssertionError("the file dialog did not close on Escape")

"""The sanitizers' reports of the programs that a test starts, kept in a folder of the test's own.

In a sanitized build (the asan preset) the program checks for leaks before it ends, and the
stand-in when it returns from main. A program driven through WebKitWebDriver has no standard error
or exit code that the test sees, and the sidecar (killed as its host ends) writes its reports to a
standard error that no one reads any more: so each report goes to a file in the test's folder
instead (ASAN_OPTIONS' log_path, one file per process, made only when there is something to
report), and the test fails when, once those programs have ended, the folder holds one. A build
without the sanitizers ignores the option and never writes there.
"""

import os
import signal
import time
from pathlib import Path

REPORT_LINES = 40


def report_to(env, folder):
    """Sets env (a dict, changed in place) so that sanitized programs started with it write their
    reports into folder, which is emptied first."""
    folder = Path(folder).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + f"log_path={folder}/report"
    return env


def _marker(folder):
    return f"log_path={Path(folder).resolve()}/report".encode()


def running(folder, executables):
    """The process ids of the running programs among executables (resolved paths) that were
    started with folder for their reports."""
    wanted = {str(Path(e).resolve()) for e in executables}
    marker = _marker(folder)
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.readlink(entry / "exe") not in wanted:
                continue
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
            if state != "Z" and marker in (entry / "environ").read_bytes():
                found.append(int(entry.name))
        except (OSError, IndexError):
            continue
    return found


def end(folder, executables, timeout=60):
    """Ends the running programs among executables that were started with folder for their
    reports, and waits until they have ended. WebKitWebDriver kills the program it started as soon
    as the session ends, which may come before the program's end and its leak check: so the
    program is ended first, with SIGTERM, which it takes as an exit request, as a closed window."""
    for pid in running(folder, executables):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + timeout
    while running(folder, executables) and time.monotonic() < deadline:
        time.sleep(0.1)


def reports(folder):
    """The reports written into folder: the first lines of each file, or "" when there is none."""
    texts = []
    for path in sorted(Path(folder).glob("report*")):
        lines = path.read_bytes().decode("utf-8", errors="replace").splitlines()
        shown = "\n".join(lines[:REPORT_LINES])
        more = f"\n... ({len(lines) - REPORT_LINES} more lines in {path})" if len(lines) > REPORT_LINES else ""
        texts.append(f"--- {path.name}\n{shown}{more}")
    return "\n".join(texts)


def failure(folder, executables, timeout=60):
    """Waits until the programs among executables started with folder for their reports have
    ended (their leak check runs at their end), then gives the failure to report: the reports
    written, or the programs that did not end; None when there is nothing to report."""
    deadline = time.monotonic() + timeout
    left = running(folder, executables)
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = running(folder, executables)
    text = reports(folder)
    if text:
        return "the sanitizers reported (a leak checked at the end, or another fault):\n" + text
    if left:
        return (f"processes {left} still ran {timeout} s after the test had ended them, so their "
                "leak check at the end was not seen")
    return None

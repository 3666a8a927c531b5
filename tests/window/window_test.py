"""Window tests: the real program on a private Xvfb display (run through with-xvfb.sh), each case
its own CTest entry. Cases that need the page are driven through WebKitWebDriver; cases about
the process (messages, exit code, the sidecar's end) run the program directly.

    window_test.py --program EXE --close-tool X_CLOSE_WINDOW --drag-source DRAG_SOURCE
                   --work DIR --shots DIR CASE
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import file_dialog  # noqa: E402
import sanitizer_reports  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

FAILED_SPAWN = "[sidecar] failed to spawn, recording/transcription disabled: "
TEST_PORT = 4321

# The test sidecar: records its argument and process id (before its port is announced, so both
# are there once the page has the port), writes to both streams, then waits.
TEST_SIDECAR = """#!/bin/sh
here=$(dirname "$0")
echo "$1" > "$here/sidecar.args"
echo $$ > "$here/sidecar.pid.tmp" && mv "$here/sidecar.pid.tmp" "$here/sidecar.pid"
printf 'hello from the test sidecar\\n' >&2
printf 'listening soon\\n'
printf '{"port":%d}\\n'
exec sleep 300
""" % TEST_PORT


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def need_tool(name, package):
    if shutil.which(name) is None:
        fail(f"the tool '{name}' is missing (install the Debian package {package})")


def wait_for(what, predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(0.05)


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state != "Z"


class World:
    """One case's folders, environment and program copy."""

    def __init__(self, args, case):
        self.args = args
        self.work = Path(args.work).resolve()
        shutil.rmtree(self.work, ignore_errors=True)
        self.bin = self.work / "bin"
        self.home = self.work / "home"
        runtime = self.work / "runtime"
        for folder in (self.bin, self.home, runtime):
            folder.mkdir(parents=True)
        runtime.chmod(0o700)
        # A copy, not a link: the program finds its sidecar beside its own resolved path.
        self.program = self.bin / "quillbay"
        shutil.copy2(args.program, self.program)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": os.environ.get("DISPLAY", ""),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(runtime),
            "GSETTINGS_BACKEND": "memory",
            "LC_ALL": "C.UTF-8",
        }
        if os.environ.get("PULSE_SERVER"):
            self.env["PULSE_SERVER"] = os.environ["PULSE_SERVER"]
        # A sanitizer build's options (the asan preset sets them) reach the program too.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        # Their reports go to the case's own folder, where the case looks once the program ended.
        self.sanitizer = self.work / "sanitizer"
        sanitizer_reports.report_to(self.env, self.sanitizer)
        if os.geteuid() == 0:
            # WebKit's bubblewrap sandbox cannot set up its namespaces for root in a container.
            self.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        if case != "no_display":
            check(self.env["DISPLAY"], "DISPLAY is not set: run the case through with-xvfb.sh")
        self.process = None
        self.stderr_path = self.work / "stderr.txt"

    def add_test_sidecar(self):
        sidecar = self.bin / "sidecar"
        sidecar.write_text(TEST_SIDECAR)
        sidecar.chmod(0o755)

    # --- the program run directly -----------------------------------------------------------

    def start(self, closed_fd=None):
        """Starts the program; `closed_fd` (0, 1 or 2) is left closed in it."""
        self.stderr = open(self.stderr_path, "wb")
        close = None if closed_fd is None else (lambda: os.close(closed_fd))
        self.process = subprocess.Popen([str(self.program)], env=self.env, cwd=self.work,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr,
                                        preexec_fn=close)
        self.wait_window()

    def wait_window(self):
        def found():
            if self.process.poll() is not None:
                fail(f"the program ended early with {self.process.returncode}: {self.stderr_text()}")
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillbay$"],
                                 env=self.env, capture_output=True, text=True).stdout.split()
            return ids[0] if ids else None
        self.window = wait_for("the window", found)
        return self.window

    def close_window(self):
        subprocess.run([self.args.close_tool, "Quillbay"], env=self.env, check=True)

    def wait_exit(self, timeout=30):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the program did not end")
        self.stderr.close()
        return code

    def stderr_text(self):
        if not self.stderr.closed:
            self.stderr.flush()
        return self.stderr_path.read_bytes().decode("utf-8", errors="replace")

    def sidecar_pid(self):
        path = self.bin / "sidecar.pid"
        wait_for("the test sidecar's process id", path.exists)
        return int(path.read_text())

    # --- the program driven through WebKitWebDriver ------------------------------------------

    def drive(self):
        self.driver = Driver(self.env, self.work / "webdriver.log")
        self.session = self.driver.session(str(self.program))
        wait_for("the page", lambda: self.session.url() == "quillbay://localhost/index.html")
        return self.session

    def undrive(self):
        # The program ends as on an exit request before its session goes: see sanitizer_reports.end.
        sanitizer_reports.end(self.sanitizer, [self.program])
        self.session.quit()
        self.driver.close()
        # The driven program may still be finishing (it gives its page a moment to end its
        # work): a case that starts the program again must not find the old window.
        wait_for("the driven program's window to go", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Quillbay$"], env=self.env,
            capture_output=True, text=True).stdout.strip() == "")

    def driver_log(self):
        return (self.work / "webdriver.log").read_bytes().decode("utf-8", errors="replace")


def rejected_with(session, name, args, text):
    answer = session.invoke(name, args)
    check(answer == {"ok": False, "value": text, "type": "string"},
          f"{name} should reject with the plain string {text!r}, got {answer!r}")


# --- cases ------------------------------------------------------------------------------------

def case_window(world):
    """One window titled "Quillbay", 1000 x 700, showing the page; closing it exits 0."""
    world.start()
    name = subprocess.run(["xdotool", "getwindowname", world.window], env=world.env,
                          capture_output=True, text=True).stdout.strip()
    check(name == "Quillbay", f"window title {name!r}")
    geometry = subprocess.run(["xdotool", "getwindowgeometry", world.window], env=world.env,
                              capture_output=True, text=True).stdout
    check("Geometry: 1000x700" in geometry, f"window geometry: {geometry}")
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Quillbay"],
                             env=world.env, capture_output=True, text=True).stdout.split()
    check(len(windows) == 1, f"expected one window, found {windows}")
    time.sleep(2.5)  # let the page load and paint before the picture
    shots = Path(world.args.shots)
    shots.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-window", "root", str(shots / "window.png")], env=world.env,
                   check=True)
    world.close_window()
    check(world.wait_exit() == 0, "closing the window should end the program with exit code 0")


def case_bridge(world):
    """Commands through the bridge answer JSON; a failing command rejects with the plain string."""
    s = world.drive()
    config = s.invoke("get_app_config", {})
    check(config["ok"] and config["type"] == "object", f"get_app_config: {config!r}")
    check(config["value"].get("dataDir") == str(world.home / "quillbay"), f"dataDir: {config!r}")
    check(set(config["value"]) == {"dataDir", "deviceId", "authToken"}, f"keys: {config!r}")
    check(s.invoke("set_auth_token", {"token": "abc"}) == {"ok": True, "value": None, "type": "object"},
          "set_auth_token should resolve with null")
    check(s.invoke("get_app_config", {})["value"]["authToken"] == "abc", "the token was not stored")
    rejected_with(s, "set_auth_token", {"token": 7},
                  "invalid args `token` for command `set_auth_token`: invalid type: integer `7`, "
                  "expected a string")
    for command, expected in [("plugin:app|name", "Quillbay"), ("plugin:app|version", "0.1.0"),
                              ("plugin:app|identifier", "com.quillbay.app")]:
        answer = s.invoke(command, {})
        check(answer == {"ok": True, "value": expected, "type": "string"}, f"{command}: {answer!r}")
    # Calls settle in the order they were made.
    order = s.async_script(
        "const done = arguments[0]; const seen = [];"
        "const calls = [];"
        "for (let i = 0; i < 20; i++) calls.push(window.__QUILLBAY__.invoke("
        "  i % 2 ? 'get_sidecar_port' : 'nope', {}).then(() => seen.push(i), () => seen.push(i)));"
        "Promise.all(calls).then(() => done(seen));")
    check(order == list(range(20)), f"calls settled out of order: {order}")
    world.undrive()


def case_asset_headers(world):
    """Each of the page's files comes with its content type as a real response header, so the
    page's fetch reads it and a Blob made from the body carries it."""
    s = world.drive()
    answers = s.async_script(
        "const done = arguments[0];"
        "const addresses = ['/', document.querySelector('script[type=module]').src,"
        "  document.querySelector('link[rel=stylesheet]').href,"
        "  document.querySelector('link[rel=icon]').href, '/students'];"
        "Promise.all(addresses.map(async (address) => {"
        "  const response = await fetch(address);"
        "  const blob = await response.blob();"
        "  return [address, response.headers.get('content-type'), blob.type];"
        "})).then(done, (e) => done(String(e)));")
    check(isinstance(answers, list), f"fetching the page's files: {answers!r}")
    expected = ["text/html", "text/javascript", "text/css", "image/svg+xml", "text/html"]
    for (address, header, blob_type), content_type in zip(answers, expected):
        check(header == content_type and blob_type == content_type,
              f"{address}: content-type header {header!r}, Blob type {blob_type!r}, "
              f"expected {content_type!r}")
    world.undrive()


def case_not_found(world):
    s = world.drive()
    rejected_with(s, "nope", {}, "Command nope not found")
    rejected_with(s, "List_students", {}, "Command List_students not found")
    world.undrive()


def case_shell_refused(world):
    """The page can start no program: the child-process commands are refused by the ACL."""
    s = world.drive()
    marker = world.work / "started"
    for command in ("execute", "spawn", "kill", "stdin_write", "open"):
        rejected_with(s, f"plugin:shell|{command}",
                      {"program": "touch", "args": [str(marker)]},
                      f"Command plugin:shell|{command} not allowed by ACL")
    time.sleep(0.5)
    check(not marker.exists(), "a refused command started a program")
    rejected_with(s, "plugin:opener|open_url", {"url": "file:///etc/passwd"},
                  "Not allowed to open url file:///etc/passwd")
    rejected_with(s, "plugin:window|set_title", {"value": "x"},
                  "Command plugin:window|set_title not allowed by ACL")
    world.undrive()


def case_navigation(world):
    """The view never leaves the program's origin."""
    s = world.drive()
    for address in ("https://example.invalid/", "http://127.0.0.1:9/", "file:///etc/hostname",
                    "about:blank"):
        s.script("location.href = arguments[0];", address)
        time.sleep(0.7)
        check(s.url() == "quillbay://localhost/index.html", f"navigated to {address}: {s.url()}")
    # A link to a new window opens no second view.
    s.script("const a = document.createElement('a'); a.href = 'https://example.invalid/';"
             "a.target = '_blank'; document.body.appendChild(a); a.click();")
    time.sleep(0.7)
    check(s.url() == "quillbay://localhost/index.html", "the link navigated the view")
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=world.env,
                             capture_output=True, text=True).stdout.split()
    check(len(windows) == 1, f"a second window appeared: {windows}")
    # The page is still the program's own: the bridge answers.
    answer = s.invoke("plugin:app|name", {})
    check(answer["ok"] and answer["value"] == "Quillbay", f"bridge after refusals: {answer!r}")
    world.undrive()


def case_missing_sidecar(world):
    """No sidecar beside the program: one message, no port, and closing the window exits 0."""
    s = world.drive()
    for _ in range(3):
        answer = s.invoke("get_sidecar_port", {})
        check(answer == {"ok": True, "value": None, "type": "object"}, f"port: {answer!r}")
        time.sleep(0.3)
    world.undrive()

    world.start()
    wait_for("the spawn failure on standard error", lambda: FAILED_SPAWN in world.stderr_text())
    world.close_window()
    code = world.wait_exit()
    text = world.stderr_text()
    lines = [line for line in text.split("\n") if line.startswith("[sidecar]")]
    check(len(lines) == 1 and lines[0].startswith(FAILED_SPAWN) and
          lines[0].endswith(": No such file or directory (os error 2)"), f"standard error: {text!r}")
    check(code == 0, f"exit code {code}")


def case_test_sidecar(world):
    """A sidecar beside the program: its port reaches the page, its standard error is echoed."""
    world.add_test_sidecar()
    s = world.drive()
    answer = wait_for("the port", lambda: (lambda a: a if a["value"] is not None else None)(
        s.invoke("get_sidecar_port", {})))
    check(answer == {"ok": True, "value": TEST_PORT, "type": "number"}, f"port: {answer!r}")
    host = int((world.bin / "sidecar.args").read_text())
    check(os.path.realpath(f"/proc/{host}/exe") == str(world.program),
          "the sidecar's argument is not the host's process id")
    world.undrive()
    wait_for("the driver's sidecar to end", lambda: not alive(int((world.bin / "sidecar.pid").read_text())))

    (world.bin / "sidecar.pid").unlink()
    world.start()
    world.sidecar_pid()
    wait_for("the echo", lambda: "[sidecar] hello from the test sidecar\n\n" in world.stderr_text())
    world.close_window()
    check(world.wait_exit() == 0, "exit code")
    text = world.stderr_text()
    check(text == "[sidecar] hello from the test sidecar\n\n", f"standard error: {text!r}")


def case_closed_standard_streams(world):
    """Started with standard input, output or error closed, the program runs as usual: the
    sidecar's echo goes nowhere, and closing the window exits 0."""
    world.add_test_sidecar()
    for fd in (0, 1, 2):
        path = world.bin / "sidecar.pid"
        if path.exists():
            path.unlink()
        world.start(closed_fd=fd)
        try:
            target = os.readlink(f"/proc/{world.process.pid}/fd/{fd}")
        except FileNotFoundError:
            target = "closed"
        check(target == "/dev/null", f"descriptor {fd} of the program is {target}, not /dev/null")
        world.sidecar_pid()
        # The echo of the sidecar's line has been written (or, with no standard error, dropped).
        if fd != 2:
            wait_for("the echo", lambda: "[sidecar] hello" in world.stderr_text())
        world.close_window()
        code = world.wait_exit()
        check(code == 0, f"with descriptor {fd} closed: exit code {code}")


def start_dialog(s):
    s.script("window.__dialog = null;"
             "window.__QUILLBAY__.invoke('plugin:dialog|open', {options: {multiple: false,"
             "  filters: [{name: 'Audio', extensions: ['webm', 'wav', 'mp3']}]}}).then("
             "  (v) => { window.__dialog = {ok: true, value: v}; },"
             "  (e) => { window.__dialog = {ok: false, value: e}; });")


def dialog_window(world):
    window = wait_for("the file dialog", lambda: (file_dialog.visible_windows(world.env, "^Open File$") or [None])[0])
    return window, lambda: window in file_dialog.visible_windows(world.env, "^Open File$")


def dialog_shown(world):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Open File$"],
                          env=world.env, capture_output=True, text=True).stdout.strip() != ""


def choose_in_dialog(world, s, chosen):
    """Types the file's path into the open dialog and accepts it; the call answers that path."""
    window, is_open = dialog_window(world)
    file_dialog.choose_path(world.env, window, chosen, is_open)
    result = wait_for("the dialog's answer", lambda: s.script("return window.__dialog;"))
    check(result == {"ok": True, "value": str(chosen)}, f"chosen file: {result!r}")
    wait_for("the dialog to close", lambda: not dialog_shown(world))


def program_pid(world):
    """The process id of the program that the driver started."""
    def found():
        for entry in Path("/proc").iterdir():
            try:
                if entry.name.isdigit() and os.readlink(entry / "exe") == str(world.program):
                    return int(entry.name)
            except OSError:
                continue
        return None
    return wait_for("the program's process", found)


def case_file_dialog(world):
    """plugin:dialog|open answers the chosen path, or null when cancelled, without holding up
    other commands while the dialog is open."""
    chosen = world.work / "files" / "Lesson.WAV"
    chosen.parent.mkdir()
    chosen.write_bytes(b"")
    s = world.drive()

    start_dialog(s)
    window, is_open = dialog_window(world)
    answer = s.invoke("plugin:app|name", {})
    check(answer["ok"] and answer["value"] == "Quillbay", "commands wait while the dialog is open")
    file_dialog.choose_path(world.env, window, chosen, is_open)
    result = wait_for("the dialog's answer", lambda: s.script("return window.__dialog;"))
    check(result == {"ok": True, "value": str(chosen)}, f"chosen file: {result!r}")

    start_dialog(s)
    window, is_open = dialog_window(world)
    file_dialog.cancel(world.env, window, is_open)
    result = wait_for("the dialog's answer", lambda: s.script("return window.__dialog;"))
    check(result == {"ok": True, "value": None}, f"cancelled dialog: {result!r}")
    world.undrive()


def page_calls(s, round_number, count=200):
    """Page work between two dialogs: a call answered null (no sidecar runs here), as a cancel
    is; `count` calls at once, each answered with its own text of its own length (an unknown
    command's name comes back in its refusal); and one of the program's commands."""
    port = s.invoke("get_sidecar_port", {})
    check(port == {"ok": True, "value": None, "type": "object"}, f"get_sidecar_port: {port!r}")
    names = [f"no_such_command_{round_number}_{k}_" + "x" * (k % 40) for k in range(count)]
    answers = s.async_script(
        "const done = arguments[arguments.length - 1];"
        "Promise.allSettled(arguments[0].map((name) => window.__QUILLBAY__.invoke(name, {})))"
        "  .then((all) => done(all.map((a) => a.status === 'rejected' ? a.reason : 'resolved')));",
        names)
    check(answers == [f"Command {name} not found" for name in names],
          f"calls between the dialogs answered {answers[:3]!r}...")
    config = s.invoke("get_app_config", {})
    check(config["ok"] and config["type"] == "object", f"get_app_config: {config!r}")


def case_file_dialog_many_answers(world):
    """The file dialog answers 30 times in one run, a chosen file and a cancel in turn, with other
    calls of the page between. Two answers in three come after the page has sent nothing for
    twelve seconds, so after WebKit has dropped the JavaScriptCore context that the dialog's call
    arrived in (it keeps one for ten seconds after its last use). Each answer reaches the page as
    it should and the program stays alive to the end. (When answers were made in the dropped
    context, the program crashed at the fourth to sixth such answer, in most runs.)"""
    files = world.work / "files"
    files.mkdir()
    s = world.drive()
    pid = program_pid(world)
    for n in range(1, 31):
        try:
            start_dialog(s)
            window, is_open = dialog_window(world)
            if n % 3 != 1:
                time.sleep(12)  # the dialog's call is the only one outstanding meanwhile
            else:
                check(s.invoke("plugin:app|name", {})["value"] == "Quillbay",
                      "a call while the dialog is open")
            if n % 2:
                chosen = files / f"Lesson {n}.wav"
                chosen.write_bytes(b"")
                file_dialog.choose_path(world.env, window, chosen, is_open, attempt_wait=3)
                expected = str(chosen)
            else:
                file_dialog.cancel(world.env, window, is_open, attempt_wait=3)
                expected = None
            result = wait_for("the dialog's answer", lambda: s.script("return window.__dialog;"))
            check(result == {"ok": True, "value": expected}, f"answer {n}: {result!r}")
            page_calls(s, n)
        except (WebDriverError, OSError) as failure:
            fail(f"answer {n}: the page could not be reached ({failure}); the program is "
                 f"{'alive' if alive(pid) else 'gone'}: {world.driver_log()[-3000:]}")
        check(alive(pid), f"the program ended after answer {n}")
    world.undrive()


def case_file_dialog_held_escape(world):
    """A dialog moved past the screen's edge and cancelled with a held Escape key, whose repeats
    reach the program together, answers null; every later open still shows a dialog, which
    answers the chosen file, also while Escape is still down, and GTK reports no bad cast."""
    chosen = world.work / "files" / "Lesson.wav"
    chosen.parent.mkdir()
    chosen.write_bytes(b"")
    s = world.drive()
    pid = program_pid(world)

    start_dialog(s)
    window, _ = dialog_window(world)
    subprocess.run(["xdotool", "windowmove", window, "1100", "0"], env=world.env, check=True)
    wait_for("the dialog to move past the edge", lambda: "Position: 1100,0" in subprocess.run(
        ["xdotool", "getwindowgeometry", window], env=world.env, capture_output=True,
        text=True).stdout)
    # Escape held down while the program is paused, as on a busy machine: the server repeats the
    # key after 660 ms, and the press and its repeats are all waiting when the program goes on.
    os.kill(pid, signal.SIGSTOP)
    try:
        subprocess.run(["xdotool", "keydown", "Escape"], env=world.env, check=True)
        time.sleep(1.5)
    finally:
        subprocess.run(["xdotool", "keyup", "Escape"], env=world.env, check=True)
        os.kill(pid, signal.SIGCONT)
    result = wait_for("the dialog's answer", lambda: s.script("return window.__dialog;"))
    check(result == {"ok": True, "value": None}, f"cancelled dialog: {result!r}")
    wait_for("the dialog to close", lambda: not dialog_shown(world))
    # The key events that piled up while the program was stopped are all handled before the next
    # open, as they would be long before a person opens the dialog again: the main loop has
    # turned over for two calls of the page after the answer.
    for _ in range(2):
        check(s.invoke("plugin:app|name", {})["ok"], "a call after the cancel")

    def open_and_choose():
        start_dialog(s)
        seen = wait_for("a dialog or an answer", lambda: (
            "dialog" if dialog_shown(world) else
            (lambda answer: answer and f"an answer with no dialog: {answer!r}")(
                s.script("return window.__dialog;"))))
        check(seen == "dialog", f"the open showed no dialog, {seen}")
        choose_in_dialog(world, s, chosen)

    for _ in range(2):
        open_and_choose()
    # Escape left down on the display: its repeats are no cancel of a dialog opened after it.
    subprocess.run(["xdotool", "keydown", "Escape"], env=world.env, check=True)
    try:
        open_and_choose()
    finally:
        subprocess.run(["xdotool", "keyup", "Escape"], env=world.env, check=True)
    log = world.driver_log()
    check("GLib-GObject-WARNING" not in log and "GLib-GObject-CRITICAL" not in log,
          f"GTK warned: {log[-2000:]}")
    world.undrive()


def case_dropped_file(world):
    """A file dragged onto the window is taken by the shell: the page sees no drag events and
    the view does not navigate to the file."""
    dropped = world.work / "files" / "Lesson.WAV"
    dropped.parent.mkdir()
    dropped.write_bytes(b"")
    s = world.drive()
    # The page would accept a drop if it ever saw one.
    s.script("window.__drag = {over: 0, drop: 0};"
             "document.addEventListener('dragover', (e) => { e.preventDefault(); window.__drag.over++; });"
             "document.addEventListener('drop', (e) => { e.preventDefault(); window.__drag.drop++; });")
    source = subprocess.Popen([world.args.drag_source, str(dropped)], env=world.env)
    try:
        wait_for("the drag source", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Drag source$"], env=world.env,
            capture_output=True, text=True).stdout.strip())
        time.sleep(0.5)

        def xdo(*words):
            subprocess.run(["xdotool", *words], env=world.env, check=True)
        xdo("mousemove", "1150", "150")
        time.sleep(0.2)
        xdo("mousedown", "1")
        time.sleep(0.2)
        for x in range(1140, 400, -30):  # across into the program's window (0..1000 x 0..700)
            xdo("mousemove", str(x), "300")
            time.sleep(0.03)
        time.sleep(0.5)
        xdo("mouseup", "1")
        time.sleep(1.0)
    finally:
        source.kill()
        source.wait()
    drag = s.script("return window.__drag;")
    check(drag == {"over": 0, "drop": 0}, f"the page saw the drag: {drag!r}")
    check(s.url() == "quillbay://localhost/index.html", f"the view navigated: {s.url()}")
    answer = s.invoke("plugin:app|name", {})
    check(answer["ok"], f"bridge after the drop: {answer!r}")
    world.undrive()


# A 1.5 s tone as a WAV file (16 kHz mono, 16 bits), made in the page for an audio element with
# its own controls, as the session screen shows a recording; a button starts it (playback with
# sound needs the user's click).
ADD_TONE = """
const rate = 16000, samples = rate * 3 / 2;
const bytes = new DataView(new ArrayBuffer(44 + samples * 2));
const text = (at, s) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
text(0, "RIFF"); bytes.setUint32(4, 36 + samples * 2, true); text(8, "WAVEfmt ");
bytes.setUint32(16, 16, true); bytes.setUint16(20, 1, true); bytes.setUint16(22, 1, true);
bytes.setUint32(24, rate, true); bytes.setUint32(28, rate * 2, true);
bytes.setUint16(32, 2, true); bytes.setUint16(34, 16, true);
text(36, "data"); bytes.setUint32(40, samples * 2, true);
for (let i = 0; i < samples; i++)
  bytes.setInt16(44 + i * 2, Math.round(8000 * Math.sin(2 * Math.PI * 440 * i / rate)), true);
const audio = document.createElement("audio");
audio.controls = true;
document.body.appendChild(audio);
window.__audio = {started: null, playing: false, ended: false, error: null};
audio.addEventListener("playing", () => { window.__audio.playing = true; });
audio.addEventListener("ended", () => { window.__audio.ended = true; });
audio.addEventListener("error", () => { window.__audio.error = String(audio.error && audio.error.code); });
audio.src = URL.createObjectURL(new Blob([bytes.buffer], {type: "audio/wav"}));
const button = document.createElement("button");
button.id = "play-tone";
button.textContent = "Play";
button.style.cssText = "position: fixed; left: 10px; top: 10px; z-index: 1000";
button.onclick = () => audio.play().then(() => { window.__audio.started = "started"; },
                                         (e) => { window.__audio.started = "refused: " + e; });
document.body.appendChild(button);
"""


def case_audio_plays(world):
    """The page's audio element plays to the end, through a playback stream on the sound server."""
    need_tool("pactl", "pulseaudio-utils")
    check(world.env.get("PULSE_SERVER"), "PULSE_SERVER is not set: run the case with the "
          "PulseAudio fixture")
    s = world.drive()
    s.script(ADD_TONE)
    s.click("#play-tone")
    started = wait_for("play() to settle", lambda: s.script("return window.__audio.started;"))
    check(started == "started", f"play(): {started}")

    def streams():
        listed = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=world.env,
                                capture_output=True, text=True)
        return listed.stdout.strip()
    wait_for("a playback stream on the sound server", streams, timeout=10)
    state = wait_for("the end of the tone", lambda: (lambda a: a if a["ended"] or a["error"]
                                                     else None)(s.script("return window.__audio;")))
    check(state == {"started": "started", "playing": True, "ended": True, "error": None},
          f"audio element: {state!r}")
    played = s.script("const p = document.querySelector('audio').played;"
                      "return p.length ? p.end(p.length - 1) - p.start(0) : 0;")
    check(played > 1.4, f"played {played} s of a 1.5 s tone")
    world.undrive()


def case_no_display(world):
    """Without a display the application cannot be built: one message, exit code 101, and the
    set-up hook never ran (no config.json, no sidecar)."""
    world.add_test_sidecar()
    env = {k: v for k, v in world.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([str(world.program)], env=env, capture_output=True, timeout=60)
    check(done.returncode == 101, f"exit code {done.returncode}")
    check(done.stderr == b"error while building the application: cannot open the display\n",
          f"standard error: {done.stderr!r}")
    check(not (world.home / ".config" / "com.quillbay.app" / "config.json").exists(),
          "config.json was written")
    check(not (world.bin / "sidecar.args").exists(), "the sidecar was started")


def case_oversized_files(world):
    """A config.json and a profile.md of 64 GiB each (sparse: no disk used) neither end the
    program nor hold it: it starts on the defaults, keeps the big config.json as config.json.bak
    without copying it, and lists the students without the oversized record."""
    config_dir = world.home / ".config" / "com.quillbay.app"
    config_dir.mkdir(parents=True)
    config = config_dir / "config.json"
    config.write_text('{"dataDir": "/elsewhere", "deviceId": "d", "authToken": "t"}')
    huge = 64 << 30
    os.truncate(config, huge)
    students = world.home / "quillbay" / "students"
    for folder, record_id, name in [("ana__4c0a9e", "4c0a9e", "Ana"), ("ben__5d1b0f", "5d1b0f", "Ben")]:
        (students / folder).mkdir(parents=True)
        (students / folder / "profile.md").write_text(
            f"---\nid: {record_id}\nname: {name}\ncreated_at: 2025-03-04T15:07:42.123456700+00:00\n---\n\n")
    os.truncate(students / "ben__5d1b0f" / "profile.md", huge)
    try:
        oversized_files_seen(world, config_dir, huge)
    finally:
        # Sparse files take no disk, but leave none that claims 64 GiB in the build folder.
        for path in (config_dir / "config.json.bak", config, students / "ben__5d1b0f" / "profile.md"):
            path.unlink(missing_ok=True)


def oversized_files_seen(world, config_dir, huge):
    config = config_dir / "config.json"
    s = world.drive()
    listed = s.invoke("list_students", {})
    check(listed["ok"] and [student["name"] for student in listed["value"]] == ["Ana"],
          f"list_students: {listed!r}")
    settings = s.invoke("get_app_config", {})["value"]
    check(settings["dataDir"] == str(world.home / "quillbay") and settings["authToken"] is None,
          f"get_app_config: {settings!r}")
    kept = config_dir / "config.json.bak"
    check(kept.stat().st_size == huge, f"config.json.bak holds {kept.stat().st_size} bytes")
    check(config.stat().st_size < 4096, f"config.json holds {config.stat().st_size} bytes")
    check(s.invoke("list_students", {})["ok"], "the program stopped answering")
    world.undrive()


def ends_sidecar(world, how):
    world.add_test_sidecar()
    world.start()
    sidecar = world.sidecar_pid()
    check(alive(sidecar), "the test sidecar is not running")
    if how == "close":
        world.close_window()
    elif how == "sigterm":
        world.process.send_signal(signal.SIGTERM)
    else:
        world.process.send_signal(signal.SIGKILL)
    code = world.wait_exit()
    expected = -signal.SIGKILL if how == "sigkill" else 0
    check(code == expected, f"exit code {code}, expected {expected}")
    wait_for("the sidecar to end", lambda: not alive(sidecar), timeout=10)


def case_sidecar_gone_after_close(world):
    ends_sidecar(world, "close")


def case_sidecar_gone_after_sigterm(world):
    ends_sidecar(world, "sigterm")


def case_sidecar_gone_after_sigkill(world):
    ends_sidecar(world, "sigkill")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--close-tool", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    for tool, package in [("WebKitWebDriver", "webkit2gtk-driver"), ("xdotool", "xdotool"),
                          ("import", "imagemagick")]:
        need_tool(tool, package)
    check(os.access(args.program, os.X_OK), f"the program is not built: {args.program}")
    world = World(args, args.case)
    passed = False
    try:
        CASES[args.case](world)
        passed = True
    finally:
        if world.process and world.process.poll() is None:
            world.process.kill()
        # Every run of the program in the case, driven or direct, has had its leak check by the
        # time it ended; a failed case shows what was reported so far.
        if passed:
            problem = sanitizer_reports.failure(world.sanitizer, [world.program])
        else:
            problem = sanitizer_reports.reports(world.sanitizer)
        if problem:
            fail(problem)
    print(f"ok: {args.case}")


if __name__ == "__main__":
    main()

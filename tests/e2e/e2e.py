"""The end-to-end harness: the real program under Xvfb, driven by WebKitWebDriver, with the real
sidecar beside it, the remote stand-in and a private PulseAudio server.

Every run gets its own home folder (config.json under its .config, the data folder under
quillbay/), so runs never share records or accounts' tokens. Screenshots of the whole display go
to the build folder's screenshots/ folder, named after the scheme and the screen.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import traceback
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import file_dialog  # noqa: E402
import sanitizer_reports  # noqa: E402
from webdriver import Driver  # noqa: E402


def fail(message):
    print(f"e2e: {message}", file=sys.stderr)
    sys.exit(1)


def need_tool(name, package):
    if shutil.which(name) is None:
        fail(f"the tool '{name}' is missing (install the Debian package {package})")


def parse_args(extra=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the quillbay executable (sidecar beside it)")
    parser.add_argument("--remote-base", required=True, help="the stand-in's base address the page was built with")
    parser.add_argument("--referral-code", required=True, help="the stand-in's referral code")
    parser.add_argument("--pulse-script", required=True, help="the PulseAudio fixture's script")
    parser.add_argument("--pulse-dir", required=True, help="the PulseAudio fixture's folder")
    parser.add_argument("--display-file", required=True, help="file holding the Xvfb display, e.g. :99")
    parser.add_argument("--work", required=True, help="this test's own folder (emptied first)")
    parser.add_argument("--screenshots", required=True, help="folder for the screenshots")
    parser.add_argument("--scheme", choices=["light", "dark"], default="light")
    if extra:
        extra(parser)
    return parser.parse_args()


class Road:
    """One test's world: folders, environment, the driver and the program's session."""

    def __init__(self, args, name, needs_sidecar=True):
        self.args = args
        self.name = name
        for tool, package in [("xdotool", "xdotool"), ("import", "imagemagick"), ("flite", "flite"),
                              ("paplay", "pulseaudio-utils"), ("ffmpeg", "ffmpeg")]:
            need_tool(tool, package)
        program = Path(args.program)
        if not os.access(program, os.X_OK):
            fail(f"the program is not built: {program}")
        if needs_sidecar and not os.access(program.parent / "sidecar", os.X_OK):
            fail(f"the sidecar is not built beside the program: {program.parent / 'sidecar'}")
        display = Path(args.display_file).read_text().strip() if Path(args.display_file).exists() else ""
        if not display:
            fail(f"no Xvfb display: {args.display_file} is missing (the Xvfb fixture did not start)")
        self.work = Path(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.home = self.work / "home"
        self.config_dir = self.home / ".config"
        self.runtime = self.work / "runtime"
        for folder in (self.config_dir, self.runtime):
            folder.mkdir(parents=True)
        self.runtime.chmod(0o700)
        self.data = self.home / "quillbay"
        self.shots = Path(args.screenshots)
        self.shots.mkdir(parents=True, exist_ok=True)
        for old in self.shots.glob(f"{name}-{args.scheme}-*.png"):
            old.unlink()
        if args.scheme == "dark":
            gtk = self.config_dir / "gtk-3.0"
            gtk.mkdir()
            (gtk / "settings.ini").write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_dir),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "DISPLAY": display,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "PULSE_SERVER": f"unix:{Path(args.pulse_dir).resolve()}/native",
            "LC_ALL": "C.UTF-8",
        }
        # A sanitizer build's options (the asan preset sets them) reach the program too, and
        # through it the sidecar; their reports go to the road's own folder.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.sanitizer = self.work / "sanitizer"
        sanitizer_reports.report_to(self.env, self.sanitizer)
        self.driver = Driver(self.env, self.work / "webdriver.log")
        self.session = None
        self.shot_index = 0

    # --- the program -------------------------------------------------------------------------

    def start(self, binary=None):
        """Starts the program (or `binary`, which runs it) and waits until the page has left its
        loading display."""
        self.session = self.driver.session(str(binary or Path(self.args.program).resolve()))
        s = self.session
        s.wait("the page to start", lambda: s.script(
            "const r = document.getElementById('root');"
            "return !!r && r.children.length > 0 && !r.textContent.includes('Loading...');"), timeout=60)
        if self.args.scheme == "dark":
            dark = s.script("return matchMedia('(prefers-color-scheme: dark)').matches;")
            if not dark:
                raise AssertionError("the page does not see the dark preference")
        return s

    def stop(self):
        """Ends the program (as an exit request: its page finishes its work, and a sanitized
        build checks for leaks), then its session."""
        sanitizer_reports.end(self.sanitizer, [Path(self.args.program).resolve()])
        if self.session is not None:
            self.session.quit()
            self.session = None

    def close(self):
        self.stop()
        self.driver.close()

    # --- looking ----------------------------------------------------------------------------

    def screenshot(self, screen):
        """The whole display (native dialogs included), as <scheme>-<nn>-<screen>.png."""
        self.shot_index += 1
        path = self.shots / f"{self.name}-{self.args.scheme}-{self.shot_index:02d}-{screen}.png"
        time.sleep(1.0)  # let transitions finish and the window's pixels catch up with the page
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", str(path)],
                       check=True, env=self.env, timeout=60)
        return path

    # --- the account ------------------------------------------------------------------------

    def fill(self, css, value):
        element = self.session.wait_css(css)
        element.clear()
        element.send_keys(value)

    def register(self, email, password, code):
        s = self.session
        s.button("Register").click()
        s.wait_css("#referralCode")
        self.fill("#email", email)
        self.fill("#password", password)
        self.fill("#referralCode", code)
        s.find("button[type=submit]").click()

    def log_in(self, email, password):
        s = self.session
        self.fill("#email", email)
        self.fill("#password", password)
        s.find("button[type=submit]").click()
        s.wait_css(".app-shell", timeout=60)
        s.wait_text(".user-menu-email", email)

    def config(self):
        path = self.config_dir / "com.quillbay.app" / "config.json"
        return json.loads(path.read_text()) if path.exists() else {}

    def stored_token(self):
        return self.config().get("authToken")

    def sign_up(self, email, password):
        """Registers a new account with the stand-in's referral code and logs in with it."""
        self.register(email, password, self.args.referral_code)
        self.session.wait_text(".form-message-info", "Account created")
        self.session.find("button[type=submit]").click()
        self.session.wait_css(".app-shell", timeout=60)
        self.session.wait_text(".user-menu-email", email)

    # --- the records ------------------------------------------------------------------------

    def add_student(self, name):
        """Adds a student on the students screen and waits for that student's screen."""
        self.fill("#student-name", name)
        self.session.find("form.form-row button[type=submit]").click()
        self.session.wait_text("h1.page-title", name)

    def add_session(self, topic):
        """Opens a new session on the student's screen and waits for the session's screen."""
        self.fill("#session-topic", topic)
        self.session.find("form.form-row button[type=submit]").click()
        self.session.wait_text("h1.page-title", topic)

    def student_folders(self):
        root = self.data / "students"
        return sorted(p for p in root.iterdir() if p.is_dir()) if root.exists() else []

    def session_folders(self, student_folder):
        root = student_folder / "sessions"
        return sorted(p for p in root.iterdir() if p.is_dir()) if root.exists() else []

    def wait_file(self, what, check, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            value = check()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.1)

    def wait_record(self, what, path, accept, timeout=30):
        """Polls the record file at path until accept(fields) holds, and returns those fields.

        A record passes through states on its way (not written yet, the import stored with a null
        duration before the page has measured it, an older status): each is "not yet", so accept
        must take any field as absent or null (see `seconds`). The last state seen is reported on
        a time-out."""
        seen = ["(no record yet)"]

        def ready():
            try:
                fields = front_matter(path)
            except (FileNotFoundError, AssertionError) as error:
                seen[0] = str(error) or type(error).__name__
                return None
            seen[0] = fields
            return fields if accept(fields) else None
        try:
            return self.wait_file(what, ready, timeout)
        except AssertionError:
            raise AssertionError(f"timed out waiting for {what}; {path} last read as {seen[0]}") from None

    # --- sound ------------------------------------------------------------------------------

    def say(self, text):
        """Speaks text with flite into the private sound server's sink; returns when played."""
        subprocess.run([self.args.pulse_script, "say", self.args.pulse_dir, text], check=True, timeout=120)

    # --- the native file dialog -------------------------------------------------------------

    def choose_file_in_dialog(self, path):
        """Types path into the open-file dialog that the program shows, and confirms it."""
        env = self.env

        def dialog_window():
            for wid in file_dialog.visible_windows(env, "."):
                name = subprocess.run(["xdotool", "getwindowname", wid], env=env,
                                      capture_output=True, text=True).stdout.strip()
                if name and name != "Quillbay":
                    return wid
            return None

        wid = self.wait_file("the file dialog", dialog_window, timeout=30)
        self.screenshot("file-dialog")
        file_dialog.choose_path(env, wid, path, lambda: dialog_window() == wid)


# --- processes ------------------------------------------------------------------------------

def child_processes(pid):
    """The process ids and names (as /proc gives them, at most 15 characters) of pid's children."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if rest[0] != "Z" and int(rest[1]) == pid:
            found.append((int(entry.name), name))
    return found


def child_process(pid, name):
    """The one child of pid whose name starts with name."""
    found = [child for child, child_name in child_processes(pid) if child_name.startswith(name)]
    check(len(found) == 1, f"expected one child process {name!r} of {pid}: {child_processes(pid)}")
    return found[0]


def process_alive(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2:].split()[0] != "Z"


def wav_seconds(path):
    """The length of a 16 kHz mono 16-bit WAV file as its header gives it."""
    header = Path(path).read_bytes()[:44]
    check(header[:4] == b"RIFF" and header[36:40] == b"data", f"{path} has no plain WAV header")
    return int.from_bytes(header[40:44], "little") / 32000


# --- the page's player -------------------------------------------------------------------

def audio_duration(s, timeout=60, reload=False):
    """The duration the page's audio element reports once it has loaded the recording's metadata.
    With reload, the element first loads its source again: what it reports is then what the
    sidecar serves now, not what it loaded before."""
    if reload:
        s.script("const a = document.querySelector('audio'); if (a) a.load();")
    return s.wait("the player to know the recording's length", lambda: s.script(
        "const a = document.querySelector('audio');"
        "if (!a) return null;"
        "if (a.readyState < 1) { if (a.networkState === 3 || a.error) a.load(); return null; }"
        "return isFinite(a.duration) && a.duration > 0 ? a.duration : null;"), timeout=timeout)


# --- Markdown record files ------------------------------------------------------------------

def front_matter(path):
    """The front matter of a record file as a dict of flat `key: value` lines (values unquoted)."""
    text = Path(path).read_text()
    match = re.match(r"---\n(.*?)\n---\n", text, re.S)
    if not match:
        raise AssertionError(f"{path} has no front matter: {text[:200]!r}")
    fields = {}
    key = None
    for line in match.group(1).split("\n"):
        if line.startswith("- ") or line.startswith("  - "):
            fields.setdefault(key, []).append(unquote(line.split("- ", 1)[1]))
            continue
        name, _, value = line.partition(":")
        key = name.strip()
        value = value.strip()
        fields[key] = unquote(value) if value else []
    return fields


def seconds(fields, key="duration_seconds"):
    """A record's number of seconds, or None while the field is absent or null."""
    value = fields.get(key)
    return None if value is None or value == [] else float(value)


def unquote(value):
    if value == "[]":
        return []
    if value == "null":
        return None
    if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
        return json.loads(value) if value[0] == '"' else value[1:-1].replace("''", "'")
    return value


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(road_factory, steps):
    """Runs steps(road); on failure keeps a picture of the display and prints the page's text.
    Every driver that the road started has ended when it is done."""
    road = road_factory()
    try:
        steps(road)
    except BaseException:
        traceback.print_exc()
        try:
            road.screenshot("FAILED")
            if road.session is not None:
                print("page text at failure:\n" + road.session.page_text(), file=sys.stderr)
        except Exception as inner:  # the picture is a help, not the verdict
            print(f"(no picture of the failure: {inner})", file=sys.stderr)
        road.close()
        reported = sanitizer_reports.reports(road.sanitizer)
        if reported:
            print(reported, file=sys.stderr)
        sys.exit(1)
    road.close()
    left = [pid for pid, name in child_processes(os.getpid()) if name == "WebKitWebDriver"]
    if left:
        fail(f"WebKitWebDriver still running after the road closed: process {left}")
    # The program checks for leaks as it ends; the sidecar, which the program kills as it ends,
    # reports what the sanitizers found while it ran. The road is over when both have ended and
    # reported nothing.
    program = Path(road.args.program).resolve()
    problem = sanitizer_reports.failure(road.sanitizer, [program, program.parent / "sidecar"])
    if problem:
        fail(problem)
    print(f"e2e {road.name} ({road.args.scheme}): all steps passed")

"""The shell benchmarks' common set-up: a temporary folder with a private home in it, the
environment the program and the bare window run in (that home, C.UTF-8, no accessibility bus,
settings in memory, scroll bars that stay rather than fade, so that two screenshots of the same
screen are the same whatever their moment; WebKit's sandbox off when running as root, where it cannot start), the
states the program starts in (signed out, or signed in with students) with the answers that let
a floor's page show the same screen, the screenshot check that it does, and starting and ending
the program and its floor."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path


@contextlib.contextmanager
def private_home(prefix):
    """Yields (work folder, environment); the folder is removed with everything in it at the end."""
    work = Path(tempfile.mkdtemp(prefix=prefix))
    try:
        home = work / "home"
        home.mkdir()
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"),
                   LC_ALL="C.UTF-8", NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory",
                   GTK_OVERLAY_SCROLLING="0")
        if os.geteuid() == 0:
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        yield work, env
    finally:
        # rm, which removes a data folder of 100,000 sessions many times faster than rmtree.
        subprocess.run(["rm", "-rf", "--", str(work)], check=False)


SPAWN_FAILED = b"[sidecar] failed to spawn"


def program_command(build):
    """The program's start-up bench, run from the program's folder beside the sidecar it starts,
    as shipped. Stops the bench when the sidecar is not there: without it the figures would be of
    a program that runs without its recorder."""
    folder = Path(build).resolve() / "src"
    bench = folder / "bench_shell_startup"
    sidecar = folder / "sidecar"
    for path, what in ((bench, "the start-up bench"), (sidecar, "the sidecar")):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"{what} is not built: {path} is missing (build the targets quillbay, "
                             "sidecar, bench_shell_startup and bench_shell_bare_window)")
    return [str(bench)]


def check_sidecar_started(command, stderr):
    """Stops the bench when the program said that its sidecar did not start."""
    if SPAWN_FAILED in stderr:
        line = next(l for l in stderr.splitlines() if SPAWN_FAILED in l)
        raise SystemExit(f"{command[0]} ran without its sidecar: {line.decode(errors='replace')}")


def load_average():
    """The load average over the last minute."""
    return float(Path("/proc/loadavg").read_text().split()[0])


def bare_command(build, *options):
    """The floor: the bare WebKitGTK window with `options` (see bench/shell_bare_window.c)."""
    bare = Path(build).resolve() / "bench" / "bench_shell_bare_window"
    if not os.access(bare, os.X_OK):
        raise SystemExit(f"the bare window is not built: {bare} is missing (build the target "
                         "bench_shell_bare_window)")
    return [str(bare), *options]


def page_folder(build):
    """The program's built page in BUILD (the folder the program embeds)."""
    folder = Path(build).resolve() / "ui" / "dist"
    if not (folder / "index.html").is_file():
        raise SystemExit(f"the page is not built: {folder / 'index.html'} is missing (build the "
                         "target ui_page)")
    return str(folder)


def group_processes(pgid):
    """The processes of the process group `pgid` that are still there."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            found.append(int(entry.name))
    return found


def end_group(process):
    """Kills the process group of `process` (started with start_new_session) and waits until
    none of its processes is left, so that a teardown never overlaps the next run."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    deadline = time.monotonic() + 30
    while group_processes(process.pid) and time.monotonic() < deadline:
        time.sleep(0.02)


def start_until_ready(command, env, stderr):
    """Starts `command` with --stay in its own process group and waits for its "ready <ns>" line,
    printed at its first frame painted after the page has loaded. Gives (process, seconds from
    just before the start to that frame, both on the monotonic clock)."""
    start = time.monotonic_ns()
    process = subprocess.Popen(command + ["--stay"], env=env, stdout=subprocess.PIPE,
                               stderr=stderr, start_new_session=True)
    line = process.stdout.readline().split()
    if len(line) != 2 or line[0] != b"ready":
        end_group(process)
        raise SystemExit(f"{command[0]} did not reach its first frame")
    return process, (int(line[1]) - start) / 1e9


# The screens the program starts on, with the element that marks each as drawn. "signed in" has
# this many students in its data folder.
SIGNED_IN_STUDENTS = 12
STATES = {
    "signed out (the sign-in form)": "form.auth-form",
    f"signed in (the students list, {SIGNED_IN_STUDENTS} students)": "ul.list",
}


def store_bench(build):
    """BUILD's store bench, which makes data folders and answers store commands as the program."""
    path = Path(build).resolve() / "bench" / "store_bench"
    if not os.access(path, os.X_OK):
        raise SystemExit(f"the store bench is not built: {path} is missing (build the target "
                         "store_bench)")
    return str(path)


def prepare_state(build, work, env, state):
    """Sets up the folder `work` for starting in `state` (a key of STATES): config.json (in its
    own config folder) with a data folder in `work`, a token when signed in (the account service
    is not reached: the page keeps the token and shows the students) and the students. Gives
    (the environment `env` with that config folder, the path of the answers file for the floor's
    page (bench_shell_bare_window --answers): what the program answers to the page's start-up
    calls in that state, get_app_config and list_students as the program's own commands give
    them)."""
    env = dict(env, XDG_CONFIG_HOME=str(work / "config"))
    signed_in = state != next(iter(STATES))
    data = work / "data"
    shutil.rmtree(data, ignore_errors=True)
    data.mkdir()
    if signed_in:
        subprocess.run([store_bench(build), "make-students", str(data), str(SIGNED_IN_STUDENTS)],
                       check=True)
    config = {"dataDir": str(data), "deviceId": "bench-device",
              "authToken": "bench-token" if signed_in else None}
    folder = Path(env["XDG_CONFIG_HOME"]) / "com.quillbay.app"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.json").write_text(
        "{\n" + ",\n".join(f"  {json.dumps(k)}: {json.dumps(v)}" for k, v in config.items()) + "\n}")
    students = json.loads(subprocess.run([store_bench(build), "list-students", str(data)],
                                         check=True, capture_output=True).stdout)
    answers = work / "answers.json"
    answers.write_text(json.dumps({"get_app_config": config, "list_students": students}))
    return env, answers


def page_floor_command(build, answers, *options):
    """The floor that shows the program's own page and screen: the bare window with the
    program's engine settings, the built page, and its start-up calls answered from `answers`."""
    return bare_command(build, "--like-program", "--page", page_folder(build), "--answers",
                        str(answers), *options)


def screenshot(path):
    """The whole display (the one window on it) as a PNG."""
    subprocess.run(["import", "-window", "root", str(path)], check=True)


def check_same_screen(program_png, floor_png, what):
    """Stops the bench, loudly, when the two screenshots differ in any pixel: a floor that shows
    another screen than the program is no floor for it."""
    diff = Path(floor_png).with_suffix(".diff.png")
    done = subprocess.run(["compare", "-metric", "AE", str(program_png), str(floor_png), str(diff)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        kept = Path(tempfile.mkdtemp(prefix="quillbay-screens."))
        for p in (program_png, floor_png, diff):
            if Path(p).exists():
                shutil.copy(p, kept)
        raise SystemExit(f"FLOOR SHOWS ANOTHER SCREEN ({what}): {done.stderr.strip() or done.returncode} "
                         f"pixels differ between the program and its floor; screenshots in {kept}")

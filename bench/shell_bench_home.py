"""The shell benchmarks' common set-up: a temporary folder with a private home in it, the
environment the program and the bare window run in (that home, C.UTF-8, no accessibility bus,
settings in memory; WebKit's sandbox off when running as root, where it cannot start), and
starting and ending the program and its floor."""

import contextlib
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
                   LC_ALL="C.UTF-8", NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        if os.geteuid() == 0:
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        yield work, env
    finally:
        shutil.rmtree(work, ignore_errors=True)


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

"""The shell benchmarks' common set-up: a temporary folder with a private home in it, and the
environment the program and the bare window run in (that home, C.UTF-8, no accessibility bus,
settings in memory; WebKit's sandbox off when running as root, where it cannot start)."""

import contextlib
import os
import shutil
import tempfile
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

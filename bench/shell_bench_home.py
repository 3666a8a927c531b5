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

"""scripts/deps.sh on machines with and without Node.js, with apt-get, dpkg-query, sudo, id, node
and npm replaced by stand-ins in a private PATH: nothing is installed, the stand-ins write down
what they were asked. Each case states what is on the machine and what the script must do.

    deps_test.py DEPS_SH"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# Tools the script runs that stay the machine's own.
REAL_TOOLS = ["bash", "env", "readlink", "cut", "grep", "cat", "chmod"]

STUB_DPKG_QUERY = """#!/bin/bash
# -W -f='${Status}' PKG: installed unless listed in $STUB_DIR/missing-packages.
# -S PATH: owned by the package in $STUB_DIR/node-owner.  -W -f='${Maintainer}' nodejs.
if [ "$1" = -S ]; then
  [ -s "$STUB_DIR/node-owner" ] || exit 1
  echo "$(cat "$STUB_DIR/node-owner"): $2"
  exit 0
fi
case "$2" in
  *Maintainer*) cat "$STUB_DIR/node-maintainer" ;;
  *Status*) grep -qx "$3" "$STUB_DIR/missing-packages" || printf 'install ok installed' ;;
esac
"""

# apt-get "installs" nodejs and npm by adding their stand-ins (Debian's Node.js 18).
STUB_APT_GET = """#!/bin/bash
echo "apt-get $*" >> "$STUB_DIR/calls"
if [ "$1" = install ]; then
  for p in "$@"; do
    case "$p" in
      nodejs) printf '#!/bin/bash\\necho 18.20.4\\n' > "$STUB_DIR/bin/node"; chmod +x "$STUB_DIR/bin/node" ;;
      npm) printf '#!/bin/bash\\nexit 0\\n' > "$STUB_DIR/bin/npm"; chmod +x "$STUB_DIR/bin/npm" ;;
    esac
  done
fi
"""

STUB_SUDO = """#!/bin/bash
echo "sudo $1" >> "$STUB_DIR/calls"
exec "$@"
"""

DEBIAN = "Debian Javascript Maintainers <pkg-javascript-devel@lists.alioth.debian.org>"
OTHER = "Someone Else <node@example.com>"

# name, uid, sudo there, node version (None: no node), npm there, node's owner, nodejs maintainer,
# expected exit code, expected apt-get install arguments (None: no install), expected text.
CASES = [
    ("bare Debian 12 as root", 0, False, None, False, "", "", 0, "nodejs npm", "Installing: nodejs npm"),
    ("bare Debian 12 as a user with sudo", 1000, True, None, False, "", "", 0, "nodejs npm", "Installing"),
    ("no sudo and not root", 1000, False, None, False, "", "", 1, None, "needs root"),
    ("the machine's own Node.js 20 with npm", 0, False, "20.20.2", True, "", "", 0, None, ""),
    ("Debian's nodejs without npm", 0, False, "18.20.4", False, "nodejs", DEBIAN, 0, "npm", "Installing: npm"),
    ("another Node.js without npm", 0, False, "20.20.2", False, "nodejs", OTHER, 1, None, "has no npm beside it"),
    ("a Node.js too old", 0, False, "16.20.0", True, "", "", 1, None, "needs Node.js 18.19 or later"),
]


def write(path, text):
    path.write_text(text)
    path.chmod(0o755)


def run_case(deps_sh, case):
    name, uid, has_sudo, node, has_npm, owner, maintainer, code, installed, text = case
    with tempfile.TemporaryDirectory(prefix="deps-test.") as tmp:
        stub = Path(tmp)
        bin_dir = stub / "bin"
        bin_dir.mkdir()
        for tool in REAL_TOOLS:
            os.symlink(shutil.which(tool), bin_dir / tool)
        write(bin_dir / "dpkg-query", STUB_DPKG_QUERY)
        write(bin_dir / "apt-get", STUB_APT_GET)
        write(bin_dir / "id", f"#!/bin/bash\necho {uid}\n")
        if has_sudo:
            write(bin_dir / "sudo", STUB_SUDO)
        if node:
            write(bin_dir / "node", f"#!/bin/bash\necho {node}\n")
        if has_npm:
            write(bin_dir / "npm", "#!/bin/bash\nexit 0\n")
        (stub / "missing-packages").write_text("")
        (stub / "node-owner").write_text(owner)
        (stub / "node-maintainer").write_text(maintainer)
        env = {"PATH": str(bin_dir), "STUB_DIR": str(stub), "LC_ALL": "C.UTF-8"}
        done = subprocess.run([shutil.which("bash"), deps_sh], env=env, capture_output=True, text=True,
                              timeout=60)
        calls = (stub / "calls").read_text().splitlines() if (stub / "calls").exists() else []
    output = done.stdout + done.stderr
    problems = []
    if done.returncode != code:
        problems.append(f"exit code {done.returncode}, expected {code}")
    installs = [c.split(" --no-install-recommends ", 1)[1] for c in calls if c.startswith("apt-get install")]
    if installed is None and installs:
        problems.append(f"installed {installs}, expected nothing")
    if installed is not None and installs != [installed]:
        problems.append(f"installed {installs}, expected [{installed!r}]")
    if uid != 0 and installs and not any(c.startswith("sudo ") for c in calls):
        problems.append("apt-get ran without sudo as a user")
    if uid == 0 and any(c.startswith("sudo ") for c in calls):
        problems.append("sudo ran as root")
    if text not in output:
        problems.append(f"output lacks {text!r}")
    return [f"{name}: {p} (output: {output.strip()!r}; calls: {calls})" for p in problems]


def main():
    deps_sh = str(Path(sys.argv[1]).resolve())
    failures = [f for case in CASES for f in run_case(deps_sh, case)]
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    print(f"{len(CASES) - len({f.split(':')[0] for f in failures})} passed, "
          f"{len({f.split(':')[0] for f in failures})} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

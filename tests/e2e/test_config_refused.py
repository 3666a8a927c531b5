"""config.json that cannot be written: made immutable, a refusal that holds for root too. "Log out"
then keeps the tutor signed in (the stored token could not be cleared), and a log-in shows the
sign-in screen's error without signing in; after a restart the program shows what the screen
showed before it. The flag is cleared again however the road ends."""

import subprocess
import uuid
from pathlib import Path

from e2e import Road, check, fail, need_tool, parse_args, run

PASSWORD = "correct horse 42"


def config_file(config_dir):
    return Path(config_dir) / "com.quillbay.app" / "config.json"


def chattr(flag, path):
    done = subprocess.run(["chattr", flag, str(path)], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError(f"chattr {flag} {path} failed: {done.stderr.strip()}")


def check_immutable_refuses(folder):
    """The file system of `folder` takes the immutable flag, and the flag refuses this process a write."""
    probe = Path(folder) / "immutable-probe"
    probe.write_text("probe")
    try:
        chattr("+i", probe)
        try:
            with probe.open("a") as f:
                f.write("x")
        except PermissionError:
            return
        fail(f"an immutable file in {folder} could still be written: this test needs a file system "
             "where chattr +i refuses writes")
    finally:
        subprocess.run(["chattr", "-i", str(probe)], capture_output=True, timeout=30)
        probe.unlink()


def watch_log_out(s):
    """Notes, in window.__logOut, each state of the menu's "Log out" button as the page draws it:
    'busy' (disabled), 'ready' (enabled) or 'gone' (the menu left with the shell)."""
    s.script("""
        window.__logOut = [];
        const state = () => {
          const b = [...document.querySelectorAll('.user-menu-panel button')]
            .find((e) => e.textContent.includes('Log out'));
          return b ? (b.disabled ? 'busy' : 'ready') : 'gone';
        };
        new MutationObserver(() => {
          const now = state();
          if (window.__logOut.at(-1) !== now) window.__logOut.push(now);
        }).observe(document.body, { subtree: true, childList: true, attributes: true });""")


def log_out(road):
    """Presses "Log out" and waits until the log-out has ended: signed out, or the button enabled
    again after it was busy. Gives the button's states."""
    s = road.session
    s.find(".user-menu-trigger").click()
    s.button("Log out")
    watch_log_out(s)
    s.button("Log out").click()

    def ended():
        states = s.script("return window.__logOut;")
        done = "gone" in states or ("busy" in states and states[-1] == "ready")
        return states if done else None
    return s.wait("the log-out to end", ended, timeout=60)


def refused_steps(road):
    stored = config_file(road.config_dir)
    email = f"tutor-{uuid.uuid4().hex[:8]}@example.com"
    s = road.start()
    road.sign_up(email, PASSWORD)
    token = road.stored_token()
    check(isinstance(token, str) and token, f"log-in stores the token: {road.config()}")
    before = stored.read_bytes()

    # Log out while config.json cannot be written: the token stays stored, so the tutor stays
    # signed in, with the button usable again.
    chattr("+i", stored)
    states = log_out(road)
    check("gone" not in states and bool(s.find_all(".app-shell")) and not s.find_all("#email"),
          f"a log-out that could not clear the stored token leaves the tutor signed in: {states}")
    check(stored.read_bytes() == before, "config.json is unchanged")
    road.screenshot("log-out-refused")

    # The next start agrees with the screen: signed in, the token still stored.
    road.stop()
    s = road.start()
    check(bool(s.find_all(".app-shell")) and not s.find_all("#email"),
          "after a restart the tutor is still signed in, as the screen showed")
    check(road.stored_token() == token, f"the token is still stored: {road.config()}")

    # Once the file can be written, log-out clears the token and signs out.
    chattr("-i", stored)
    log_out(road)
    s.wait_css("#email")
    check(road.stored_token() is None, f"log-out clears the stored token: {road.config()}")

    # A log-in whose token cannot be stored does not sign in.
    chattr("+i", stored)
    before = stored.read_bytes()
    road.fill("#email", email)
    road.fill("#password", PASSWORD)
    s.find("button[type=submit]").click()
    s.wait_text(".form-message-error", "Something went wrong. Please try again.", timeout=60)
    check(not s.find_all(".app-shell") and bool(s.find_all("#email")), "the log-in did not sign in")
    check(stored.read_bytes() == before, "config.json is unchanged")
    road.screenshot("log-in-refused")

    # The next start agrees with the screen: signed out.
    road.stop()
    s = road.start()
    check(bool(s.find_all("#email")) and not s.find_all(".app-shell"),
          "after a restart the sign-in screen shows, as the screen showed")


def steps(road):
    need_tool("chattr", "e2fsprogs")
    check_immutable_refuses(road.work)
    try:
        refused_steps(road)
    finally:
        if config_file(road.config_dir).exists():
            chattr("-i", config_file(road.config_dir))


if __name__ == "__main__":
    args = parse_args()
    # A run that was killed may have left the flag, which would keep its folder from being
    # emptied for this one.
    left = config_file(Path(args.work) / "home" / ".config")
    if left.exists():
        subprocess.run(["chattr", "-i", str(left)], capture_output=True, timeout=30)
    run(lambda: Road(args, "config-refused", needs_sidecar=False), steps)

"""The built page inside the real program: under a private Xvfb display, WebKitWebDriver starts
the program, and the page must come from quillbay://localhost with the title "Quillbay", the
language "en", the head of the built page document in its order, and the style sheet's tokens for
the colour scheme GTK prefers. Screenshots of the page and of the loading display go to
--screenshots for a person to look at.

  page_in_program.py --program PATH --page-dir DIST --work DIR --screenshots DIR --scheme light|dark
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tests" / "support"))
import sanitizer_reports  # noqa: E402  (the sanitizers' reports of a sanitized build)
from webdriver import Driver  # noqa: E402  (the project's WebDriver client)

# Light and dark values the page must show: the background token on the root and body, and the
# muted text of the loading display.
SCHEMES = {
    "light": {"bg": "#f6f6fb", "body": "rgb(246, 246, 251)", "muted": "rgb(107, 107, 125)", "dark": False},
    "dark": {"bg": "#131318", "body": "rgb(19, 19, 24)", "muted": "rgb(161, 161, 178)", "dark": True},
}


def fail(message):
    print(f"page_in_program: {message}", file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print(f"ok: {message}")


def start_xvfb(work):
    """Xvfb on a display number it picks itself (-displayfd): a number chosen here from the lock
    files could be taken by a parallel run before this server gets it, and the checks would then
    reach that run's server."""
    log = open(work / "xvfb.log", "wb")
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()  # written once the server is ready; empty if it ended
    if not number:
        proc.wait()
        fail(f"Xvfb did not start: {(work / 'xvfb.log').read_text(errors='replace')}")
    return proc, f":{number}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--page-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--scheme", choices=sorted(SCHEMES), required=True)
    args = parser.parse_args()
    expected = SCHEMES[args.scheme]

    for tool, package in [("Xvfb", "xvfb"), ("xdotool", "xdotool"), ("import", "imagemagick"),
                          ("WebKitWebDriver", "webkit2gtk-driver")]:
        if shutil.which(tool) is None:
            fail(f"the tool '{tool}' is missing (install the Debian package {package})")
    program = Path(args.program)
    if not os.access(program, os.X_OK):
        fail(f"the program is not built: {program}")
    page_html = (Path(args.page_dir) / "index.html").read_text()
    built_head = re.findall(r'(?:src|href)="([^"]+)"', page_html)

    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    home, runtime = work / "home", work / "runtime"
    config = home / ".config"
    config.mkdir(parents=True)
    runtime.mkdir(parents=True)
    runtime.chmod(0o700)
    if expected["dark"]:
        (config / "gtk-3.0").mkdir()
        (config / "gtk-3.0" / "settings.ini").write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    shots = Path(args.screenshots)
    shots.mkdir(parents=True, exist_ok=True)

    xvfb, display = start_xvfb(work)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "XDG_CONFIG_HOME": str(config),
        "XDG_RUNTIME_DIR": str(runtime), "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_DATA_HOME": str(home / ".local/share"), "DISPLAY": display, "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory", "LC_ALL": "C.UTF-8",
    }
    if os.geteuid() == 0:
        # WebKit's bubblewrap sandbox cannot set up its namespaces for root inside a container.
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    # A sanitizer build's options (the asan preset sets them) reach the program too; its reports
    # go to the run's own folder.
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    reports = work / "sanitizer"
    sanitizer_reports.report_to(env, reports)
    driver = None
    session = None
    passed = False
    try:
        driver = Driver(env, work / "webdriver.log")
        session = driver.session(str(program.resolve()))
        session.wait("the page to render", lambda: session.script(
            "const r = document.getElementById('root'); return !!r && r.children.length > 0;"), timeout=60)

        facts = session.script(
            "return { title: document.title, lang: document.documentElement.lang, origin: location.origin,"
            " href: location.href, protocol: location.protocol,"
            " head: [...document.head.children].map(e => [e.tagName, e.getAttribute('src') || e.getAttribute('href')]),"
            " dark: matchMedia('(prefers-color-scheme: dark)').matches,"
            " bg: getComputedStyle(document.documentElement).getPropertyValue('--bg').trim(),"
            " scheme: getComputedStyle(document.documentElement).colorScheme,"
            " body: getComputedStyle(document.documentElement).backgroundColor };")
        check(facts["title"] == "Quillbay", f"the document's title is Quillbay ({facts['title']!r})")
        check(facts["lang"] == "en", f"the document's language is en ({facts['lang']!r})")
        check(facts["protocol"] == "quillbay:" and facts["href"].startswith("quillbay://localhost/"),
              f"the page comes from quillbay://localhost ({facts['href']})")
        check([tag for tag, _ in facts["head"]] == ["META", "LINK", "META", "TITLE", "SCRIPT", "LINK"],
              f"the head keeps its order ({facts['head']})")
        check([ref for _, ref in facts["head"] if ref] == built_head,
              f"the page names the built files {built_head}")
        check(facts["dark"] == expected["dark"], f"the page sees the {args.scheme} preference")
        check(facts["bg"] == expected["bg"], f"--bg is {expected['bg']} ({facts['bg']})")
        check(facts["scheme"] == args.scheme, f"the root declares the {args.scheme} colour scheme ({facts['scheme']})")
        check(facts["body"] == expected["body"], f"the page background is {expected['body']} ({facts['body']})")
        time.sleep(0.5)
        subprocess.run(["import", "-display", display, "-window", "root",
                        str(shots / f"ui-page-{args.scheme}.png")], check=True, env=env, timeout=60)

        # The loading display, as the root shows it before the configuration arrives, built with
        # DOM calls and drawn with the program's own style sheet.
        loading = session.script(
            "const root = document.getElementById('root');"
            "const screen = document.createElement('div'); screen.className = 'centered-screen';"
            "const p = document.createElement('p'); p.className = 'muted'; p.textContent = 'Loading...';"
            "screen.appendChild(p); root.replaceChildren(screen);"
            "const box = p.getBoundingClientRect(), s = getComputedStyle(screen);"
            "return { color: getComputedStyle(p).color, display: s.display, align: s.alignItems,"
            " justify: s.justifyContent, middleX: box.left + box.width / 2, middleY: box.top + box.height / 2,"
            " width: innerWidth, height: innerHeight };")
        check(loading["color"] == expected["muted"], f"the loading text is muted ({loading['color']})")
        check((loading["display"], loading["align"], loading["justify"]) == ("flex", "center", "center"),
              "the loading display is a centred flex box")
        check(abs(loading["middleX"] - loading["width"] / 2) < 2 and abs(loading["middleY"] - loading["height"] / 2) < 2,
              f"the loading text sits in the middle of the window ({loading})")
        time.sleep(0.3)
        subprocess.run(["import", "-display", display, "-window", "root",
                        str(shots / f"ui-loading-{args.scheme}.png")], check=True, env=env, timeout=60)
        passed = True
    finally:
        # The program ends before its session (see sanitizer_reports.end), and a sanitized build
        # checks for leaks as it does.
        sanitizer_reports.end(reports, [program])
        if session is not None:
            session.quit()
        if driver is not None:
            driver.close()
        xvfb.terminate()
        try:
            xvfb.wait(10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
    problem = sanitizer_reports.failure(reports, [program]) if passed else None
    if problem:
        fail(problem)


if __name__ == "__main__":
    main()

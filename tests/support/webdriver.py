"""A small W3C WebDriver client (standard library only) for WebKitWebDriver, shared by the window
tests and the end-to-end tests: start the driver on a free port, open a session on the program
(which the driver starts with --automation), run scripts, find and work elements, and end the
session."""

import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{error}: {message} (HTTP {status})")
        self.status = status
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """Runs WebKitWebDriver on a free port; sessions are made with `session()`."""

    def __init__(self, env, log_path, executable="/usr/bin/WebKitWebDriver"):
        if not os.access(executable, os.X_OK):
            raise RuntimeError(f"WebKitWebDriver is missing ({executable}); install the webkit2gtk-driver package")
        self.port = free_port()
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen([executable, f"--port={self.port}"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 30
        while True:
            try:
                self.request("GET", "/status")
                break
            except (OSError, urllib.error.URLError):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as reply:
                payload = json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as failure:
            raw = failure.read()
            try:
                value = json.loads(raw or b"{}").get("value", {})
            except ValueError:
                value = {"error": "unreadable reply", "message": raw[:200]}
            raise WebDriverError(failure.code, value.get("error"), value.get("message")) from None
        return payload.get("value")

    def session(self, binary, args=("--automation",)):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)},
        }}}
        value = self.request("POST", "/session", caps)
        return Session(self, value["sessionId"])

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Element:
    def __init__(self, session, ref):
        self.session = session
        self.ref = ref

    def _call(self, method, suffix, body=None):
        return self.session.call(method, f"/element/{self.ref}{suffix}", body)

    def click(self):
        self._call("POST", "/click", {})

    def send_keys(self, text):
        self._call("POST", "/value", {"text": text})

    def clear(self):
        self._call("POST", "/clear", {})

    @property
    def text(self):
        return self._call("GET", "/text")

    def attribute(self, name):
        return self._call("GET", f"/attribute/{name}")

    def prop(self, name):
        return self._call("GET", f"/property/{name}")

    @property
    def enabled(self):
        return self._call("GET", "/enabled")


class Session:
    def __init__(self, driver, sid):
        self.driver = driver
        self.sid = sid

    def call(self, method, suffix, body=None):
        return self.driver.request(method, f"/session/{self.sid}{suffix}", body)

    def quit(self):
        try:
            self.call("DELETE", "")
        except (WebDriverError, OSError):
            pass

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls window.__QUILLBAY__.invoke; gives {"ok", "value", "type"} of the settled promise."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLBAY__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done({ok: true, value: v === undefined ? '(undefined)' : v, type: typeof v}),"
            "  (e) => done({ok: false, value: typeof e === 'string' ? e : String(e), type: typeof e}));",
            name, {} if args is None else args)

    def url(self):
        return self.call("GET", "/url")

    def find_all(self, css):
        found = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, item[ELEMENT_KEY]) for item in found]

    def find(self, css):
        found = self.call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, found[ELEMENT_KEY])

    def click(self, css):
        """Clicks the first element matching the CSS selector, as the user would."""
        self.find(css).click()

    def screenshot_png(self):
        return base64.b64decode(self.call("GET", "/screenshot"))

    def wait(self, what, predicate, timeout=30, interval=0.1):
        """Polls predicate() until it gives a true value, which is returned."""
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            try:
                value = predicate()
                if value:
                    return value
            except WebDriverError as failure:
                last_error = failure
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))
            time.sleep(interval)

    def wait_css(self, css, timeout=30):
        return self.wait(f"element {css}", lambda: (self.find_all(css) or [None])[0], timeout)

    def wait_text(self, css, text, timeout=30):
        """Waits for an element matching css whose text content holds `text`; returns it. The
        content is read from the document, not as rendered, so an ellipsis does not hide it."""
        def look():
            found = self.script(
                "return [...document.querySelectorAll(arguments[0])]"
                ".find(e => e.textContent.includes(arguments[1])) || null;", css, text)
            return Element(self, found[ELEMENT_KEY]) if found else None
        return self.wait(f"{css} holding {text!r}", look, timeout)

    def button(self, label, timeout=30):
        """The first button whose text contains label."""
        return self.wait_text("button", label, timeout)

    def enabled_button(self, label, timeout=30):
        """The first button whose text contains label, once it is enabled."""
        return self.wait(f"the button {label!r} to be enabled",
                         lambda: (lambda b: b if b.enabled else None)(self.button(label, timeout)), timeout)

    def page_text(self):
        return self.script("return document.body.innerText;")

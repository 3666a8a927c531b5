"""A small WebDriver client for WebKitWebDriver, enough for the window tests: start the driver,
open a session on the program (which the driver starts with --automation), run scripts, read the
address and title, and end the session."""

import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, env, log_path):
        self.port = free_port()
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 30
        while True:
            try:
                self.request("GET", "/status")
                return
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as reply:
                return json.loads(reply.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")

    def session(self, binary):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})
        return Session(self, value["sessionId"])

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.log.close()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.path = f"/session/{session_id}"

    def script(self, body, *args):
        return self.driver.request("POST", self.path + "/execute/sync",
                                   {"script": body, "args": list(args)})

    def async_script(self, body, *args):
        return self.driver.request("POST", self.path + "/execute/async",
                                   {"script": body, "args": list(args)})

    def invoke(self, name, args=None):
        """Calls window.__QUILLBAY__.invoke; gives {"ok", "value", "type"} of the settled promise."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__QUILLBAY__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done({ok: true, value: v === undefined ? '(undefined)' : v, type: typeof v}),"
            "  (e) => done({ok: false, value: typeof e === 'string' ? e : String(e), type: typeof e}));",
            name, {} if args is None else args)

    def click(self, css):
        """Clicks the first element matching the CSS selector, as the user would."""
        element = self.driver.request("POST", self.path + "/element",
                                      {"using": "css selector", "value": css})
        element_id = next(iter(element.values()))
        return self.driver.request("POST", f"{self.path}/element/{element_id}/click", {})

    def url(self):
        return self.driver.request("GET", self.path + "/url")

    def title(self):
        return self.driver.request("GET", self.path + "/title")

    def close_window(self):
        return self.driver.request("DELETE", self.path + "/window")

    def quit(self):
        try:
            self.driver.request("DELETE", self.path)
        except WebDriverError:
            pass

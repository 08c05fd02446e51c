"""What the browser test and the browser benchmark share: headless Chromium
driven through Selenium, the real server started from its build folder with
the shipped configuration and the web layer beneath the caller's own, and the
page served on loopback."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
import serve  # noqa: E402  (the page's server, web/serve.py)

BOUND = 30  # seconds: the longest any step of a test waits


class Unavailable(Exception):
    """What the browser needs is not installed here."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, bound=BOUND, step=0.05):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def start_chromium(window="1100,1000", flags=()):
    """Headless Chromium under Selenium, with an empty profile of its own and
    the given further flags. Chromium and chromedriver come from PATH, or
    GREETING_CHROMIUM and GREETING_CHROMEDRIVER. Returns (driver, profile
    folder)."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        raise Unavailable("python3-selenium is not installed")
    chromium = os.environ.get("GREETING_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = os.environ.get("GREETING_CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not driver_path:
        raise Unavailable("chromium and chromium-driver are not installed")
    profile = tempfile.mkdtemp(prefix="greeting-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 # Without these, Chromium's own connections to the outside
                 # are refused by the closed network and slow it down.
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=" + window] + list(flags):
        options.add_argument(flag)
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        options.add_argument("--no-sandbox")
    try:
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
    except Exception:
        shutil.rmtree(profile, ignore_errors=True)
        raise
    return driver, profile


def stop_chromium(driver, profile):
    try:
        driver.quit()
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def _matches(path, pattern):
    """The (name, value) pairs of the lines of a configuration file that match
    pattern, in order."""
    found = []
    with open(path) as f:
        for line in f:
            m = re.match(pattern, line)
            if m:
                found.append((m.group(1), m.group(2)))
    return found


def recipe(path):
    """The settings of the commented recipe in a configuration file: the
    lines "#   Name=Value", in order."""
    return _matches(path, r"#   ([A-Za-z][\w.]*)=(.*\S)\s*$")


def settings(path):
    """The settings of a configuration file, in order: its lines "Name=Value"."""
    return _matches(path, r"\s*([A-Za-z][\w.]*)\s*=\s*(.*\S)\s*$")


def shipped_endpoints(path):
    """The last Hello.Endpoints of a configuration file."""
    values = [value for name, value in settings(path) if name == "Hello.Endpoints"]
    return values[-1] if values else None


class Server:
    """The real server, run from its folder in the build tree with the shipped
    config.server, config.server.web on top, then the caller's settings. Its
    endpoints (config.server.web's, or those given) keep their transports and
    hosts and move to free ports: first tcp, then ws (or wss). Standard
    output and error are kept in files. ports: the ports to move them to, in
    order, in place of free ones."""

    def __init__(self, build, settings=(), origins=(), endpoints=None, ports=()):
        self.folder = os.path.join(build, "server")
        self.scratch = tempfile.mkdtemp(prefix="greeting-web-")
        endpoints = endpoints or shipped_endpoints(os.path.join(self.folder, "config.server.web"))
        self.ports = []
        given = list(ports)

        def move(match):
            self.ports.append(given.pop(0) if given else free_port())
            return "-p %d" % self.ports[-1]
        endpoints = re.sub(r"-p\s+\d+", move, endpoints)
        self.tcp_port, self.ws_port = self.ports[0], self.ports[1]
        layer = os.path.join(self.scratch, "layer.server")
        with open(layer, "w") as f:
            f.write("Hello.Endpoints=%s\n" % endpoints)
            f.write("Greeting.Origins=%s\n" % " ".join(origins))
            for name, value in settings:
                f.write("%s=%s\n" % (name, value))
        self.out_path = os.path.join(self.scratch, "out")
        self.err_path = os.path.join(self.scratch, "err")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(
                ["./server", "--Ice.Config=config.server,config.server.web," + layer],
                cwd=self.folder, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        if not wait_until(lambda: self._listens() or self.process.poll() is not None):
            self.stop()
            raise RuntimeError("the server did not start")
        if self.process.poll() is not None:
            self.stop()
            raise RuntimeError("the server did not start: " + self.err())

    def _listens(self):
        try:
            with socket.create_connection(("127.0.0.1", self.ws_port), timeout=1):
                return True
        except OSError:
            return False

    def proxy(self, transport="ws"):
        return "hello:%s -h 127.0.0.1 -p %d -t 10000" % (transport, self.ws_port)

    def out(self):
        with open(self.out_path) as f:
            return f.read()

    def err(self):
        with open(self.err_path) as f:
            return f.read()

    def wait(self, bound=BOUND):
        """The exit status, once the server has ended by itself."""
        try:
            return self.process.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)


class Page:
    """The page served on a free loopback port; its origin is
    http://127.0.0.1:PORT, or http://localhost:PORT when opened by that name
    (localhost_url). It calls the proxy that config["proxy"] holds when the
    page is loaded."""

    def __init__(self, build):
        self.config = {"proxy": ""}
        self._server = serve.page_server(os.path.join(build, "web", "page"), 0, self.config)
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d/" % self.port
        self.origin = self.url.rstrip("/")
        self.localhost_url = "http://localhost:%d/" % self.port
        self.localhost_origin = self.localhost_url.rstrip("/")
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()


if __name__ == "__main__":
    # Exits 0 where the browser can be had, else prints why and exits 77.
    try:
        stop_chromium(*start_chromium())
    except Unavailable as ex:
        print(ex)
        sys.exit(77)

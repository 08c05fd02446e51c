#!/usr/bin/env python3
"""The web page in a real browser: headless Chromium greets the real server
over ws through the page, as a user clicks, with the full 60,000,000 bytes:
the page's state as it connects to a server that does not answer, an
immediate and a delayed greeting, a page of a foreign origin, a page opened
from localhost, a greeting over the server's size limit, a greeting after
the server closed the idle connection, a greeting over wss with the recipe
of config.server.web, a server that comes back, the question before a
shutdown, and a delayed greeting cancelled when the page stops the server,
which the page then shows gone; last, ./run.sh --web as a user runs it.
Saves a screenshot of each state of the page: SCREENSHOT with the state's
name before its extension (web-page-connected.png, ...).

    page_test.py BUILD SCREENSHOT

Exits 77 (skipped) where Chromium, chromedriver or Selenium cannot be had."""

import os
import re
import signal
import socket
import subprocess
import sys
import shutil
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import browser  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BUILD = SCREENSHOT = None


class PageTest(unittest.TestCase):
    """One browser and one server for the whole run; the cases run in the
    order of their names, the stop last."""

    @classmethod
    def setUpClass(cls):
        from selenium.webdriver.common.by import By
        cls.By = By
        cls.cleanups = []
        try:
            cls.page = cls.started(browser.Page(BUILD))
            cls.foreign = cls.started(browser.Page(BUILD))
            # The page's two loopback names, as the shipped web layer admits them.
            cls.server = cls.started(browser.Server(BUILD, settings=[("Ice.Trace.Protocol", "1")],
                                                    origins=[cls.page.origin, cls.page.localhost_origin]))
            cls.page.config["proxy"] = cls.foreign.config["proxy"] = cls.server.proxy()
            # The wss case's server has a certificate of the project's own
            # authority, which this browser does not know.
            cls.driver, profile = browser.start_chromium(window="900,720", flags=["--ignore-certificate-errors"])
            cls.cleanups.append(lambda: browser.stop_chromium(cls.driver, profile))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def started(cls, thing):
        """thing, whose stop() the class's clean-up calls."""
        cls.cleanups.append(thing.stop)
        return thing

    @classmethod
    def tearDownClass(cls):
        for cleanup in reversed(cls.cleanups):
            try:
                cleanup()
            except Exception as ex:  # the others still have to run
                print("clean-up failed:", ex, file=sys.stderr)

    # What the page shows.

    def open(self, url):
        """Opens the page, and waits until it has reached the server or given up."""
        self.driver.get(url)
        self.assertTrue(browser.wait_until(lambda: self.state() not in ("", "connecting")), self.status())

    def status(self):
        return self.driver.find_element(self.By.ID, "status").text

    def state(self):
        return self.driver.execute_script(
            "const s = document.getElementById('status'); return s ? s.dataset.state || '' : '';")

    def enabled(self):
        """The buttons that can be pressed."""
        return self.driver.execute_script(
            "return [...document.querySelectorAll('button')].filter(b => !b.disabled && b.offsetParent)"
            ".map(b => b.id);")

    def click(self, button):
        self.driver.find_element(self.By.ID, button).click()

    def key(self, key):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.driver).send_keys(key).perform()

    def question(self):
        """The shutdown's question, when it is shown."""
        shown = self.driver.find_element(self.By.ID, "question")
        return shown.text if shown.is_displayed() else None

    def greet_from_script(self):
        """An immediate greeting as the page's own code makes it, whatever the buttons allow."""
        return self.driver.execute_async_script(
            "window.greetingPage.greet(false).then(arguments[0], ex => arguments[0](String(ex)));")

    def shot(self, name):
        base, extension = os.path.splitext(SCREENSHOT)
        self.driver.save_screenshot("%s-%s%s" % (base, name, extension))

    # The lists are drawn anew while greetings are outstanding: each is read
    # in one script, not element by element.

    def outstanding(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#outstanding li.greeting')].map(li => li.textContent);")

    def outcomes(self):
        """Every outcome shown, oldest first: kind, ms, summary, words, lines."""
        return self.driver.execute_script("""
            return [...document.querySelectorAll('#outcomes li.outcome')].reverse().map(li => ({
                kind: li.dataset.kind, ms: Number(li.dataset.ms),
                summary: li.querySelector('.summary').textContent,
                words: li.querySelector('.words').textContent,
                lines: li.querySelector('pre') ? li.querySelector('pre').textContent.split('\\n') : []}));""")

    def next_outcome(self, before, bound=browser.BOUND):
        """The first outcome after the `before` ones, once it is shown."""
        self.assertTrue(browser.wait_until(lambda: len(self.outcomes()) > before, bound),
                        "no outcome shown; outstanding: %s" % self.outstanding())
        return self.outcomes()[before]

    # The cases.

    def test_1_connecting(self):
        # Something listens at the endpoint but never answers: the page
        # connects until its connect timeout, and says so, with no button to press.
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            self.page.config["proxy"] = "hello:ws -h 127.0.0.1 -p %d -t 10000" % silent.getsockname()[1]
            try:
                self.driver.get(self.page.url)
                connecting = ("Connecting to the server at 127.0.0.1, port %d, over a WebSocket"
                              % silent.getsockname()[1])
                self.assertTrue(browser.wait_until(lambda: self.status().startswith(connecting)), self.status())
                self.assertEqual(self.state(), "connecting")
                self.assertEqual(self.enabled(), [])
                self.shot("connecting")
                self.assertTrue(browser.wait_until(lambda: self.state() == "gone"), self.status())
                self.assertIn("no answer", self.status())
                self.assertEqual(self.enabled(), [])
            finally:
                self.page.config["proxy"] = self.server.proxy()

    def test_2_immediate(self):
        self.open(self.page.url)
        self.assertEqual(self.state(), "connected")
        # The server in words, and the proxy string beneath as a detail.
        self.assertEqual(self.status(), "Connected to the server at 127.0.0.1, port %d, over a WebSocket "
                         "(this page: %s).\nproxy: hello -t -e 1.0:ws -h 127.0.0.1 -p %d -t 10000 -r /, "
                         "a ::Demo::Hello" % (self.server.ws_port, self.page.origin, self.server.ws_port))
        self.assertEqual(self.enabled(), ["immediate", "delayed", "shutdown"])
        self.click("immediate")
        got = self.next_outcome(0)
        self.assertEqual(got["kind"], "immediate")
        self.assertRegex(got["summary"], r"^#1 immediate: answered after \d+ ms$")
        self.assertEqual(got["words"], "Hello World!")
        self.assertEqual(got["lines"], [])
        self.assertEqual(self.outstanding(), [])
        self.assertEqual(self.server.out(), "Hello World!\n")
        self.shot("connected")

    def test_3_delayed(self):
        self.open(self.page.url)
        self.click("delayed")
        # Outstanding while its delay runs, with the time so far.
        self.assertTrue(browser.wait_until(lambda: self.outstanding() != []))
        self.assertRegex(self.outstanding()[0], r"^#1 delayed, (sending|sent), \d+\.\d s so far$")
        got = self.next_outcome(0)
        self.assertRegex(got["summary"], r"^#1 delayed: answered after \d+ ms$")
        self.assertGreaterEqual(got["ms"], 5000)
        self.assertEqual(got["words"], "Belated Hello World!")
        self.assertEqual(got["lines"], ["AMI_Hello_sayHelloI ctor #1", "AMI_Hello_sayHelloI dtor #1"])
        self.assertEqual(self.outstanding(), [])
        self.assertTrue(self.server.out().endswith("Belated Hello World!\n"), self.server.out())

    def test_4_foreign_origin(self):
        printed = self.server.out()
        self.open(self.foreign.url)
        # The words name the setting that admits the page.
        refused = ("refused: the server takes no calls from pages of this origin (%s). Greeting.Origins in the "
                   "server's configuration lists the pages it admits: add %s there (server/config.server.web, "
                   "for ./run.sh --web) and start the server again") % (self.foreign.origin, self.foreign.origin)
        self.assertEqual(self.state(), "refused")
        self.assertIn(refused, self.status())
        self.assertEqual(self.enabled(), [])
        self.shot("refused")
        # A greeting the page's code makes anyway is refused in the same words.
        got = self.greet_from_script()
        self.assertEqual(got["words"], refused)
        got = self.outcomes()[0]
        self.assertRegex(got["summary"], r"^#1 immediate: failed after \d+ ms$")
        self.assertEqual(got["lines"][0], "::Ice::ObjectNotExistException:")
        self.assertEqual(self.server.out(), printed, "a refused greeting printed")
        # The page of the listed origin still greets.
        self.open(self.page.url)
        self.click("immediate")
        self.assertEqual(self.next_outcome(0)["words"], "Hello World!")

    def test_5_localhost(self):
        # The shipped web layer admits its page by both of its loopback names.
        shipped = dict(browser.settings(os.path.join(BUILD, "server", "config.server.web")))["Greeting.Origins"]
        port = re.match(r"http://127\.0\.0\.1:(\d+)( |$)", shipped)
        self.assertTrue(port, shipped)
        self.assertIn("http://localhost:%s" % port.group(1), shipped.split())
        # And so does this server, for this page: opened from localhost, it greets.
        printed = self.server.out()
        self.open(self.page.localhost_url)
        self.assertEqual(self.state(), "connected", self.status())
        self.assertIn("(this page: %s)" % self.page.localhost_origin, self.status())
        self.click("immediate")
        self.assertEqual(self.next_outcome(0)["words"], "Hello World!")
        self.assertEqual(self.server.out(), printed + "Hello World!\n")
        self.shot("localhost")

    def test_6_over_size(self):
        # A server whose greeting adapter takes at most 1 MiB a message.
        small = browser.Server(BUILD, settings=[("Hello.MessageSizeMax", "1024")], origins=[self.page.origin])
        try:
            self.page.config["proxy"] = small.proxy()
            self.open(self.page.url)
            self.click("immediate")
            got = self.next_outcome(0)
            self.assertRegex(got["summary"], r"^#1 immediate: failed after \d+ ms$")
            self.assertTrue(got["words"].startswith("too large: the server closed the connection as the "
                                                    "greeting's 60,000,000 bytes arrived"), got["words"])
            self.assertEqual(got["lines"][0], "::Ice::ConnectionLostException:")
            self.assertEqual(small.out(), "")
            # The server is still there, and the page says so.
            self.assertTrue(browser.wait_until(lambda: self.state() == "connected"), self.status())
        finally:
            self.page.config["proxy"] = self.server.proxy()
            small.stop()

    def test_7_idle_close(self):
        # A server that closes a connection idle for a second: the page's
        # next greeting connects anew.
        brisk = browser.Server(BUILD, settings=[("Ice.ACM.Server.Timeout", "1"), ("Ice.Trace.Network", "1")],
                               origins=[self.page.origin])
        try:
            self.page.config["proxy"] = brisk.proxy()
            self.open(self.page.url)
            self.click("immediate")
            self.assertEqual(self.next_outcome(0)["words"], "Hello World!")
            self.assertTrue(browser.wait_until(lambda: "closing ws connection" in brisk.err()), brisk.err())
            # An idle close is no loss of the server.
            self.assertEqual(self.state(), "connected", self.status())
            self.click("immediate")
            self.assertEqual(self.next_outcome(1)["words"], "Hello World!")
            self.assertEqual(brisk.out(), "Hello World!\nHello World!\n")
        finally:
            self.page.config["proxy"] = self.server.proxy()
            brisk.stop()

    def test_8_wss(self):
        # config.server.web's recipe for other hosts, on this host's loopback
        # address in place of the host's name, with fresh certificates.
        certs = os.path.join(self.server.scratch, "certs")
        subprocess.run([os.path.join(ROOT, "scripts", "make-certs.sh"), certs], check=True, stdout=subprocess.DEVNULL)
        settings = dict(browser.recipe(os.path.join(BUILD, "server", "config.server.web")))
        self.assertEqual(settings.get("IceSSL.VerifyPeer"), "0")
        endpoints = settings.pop("Hello.Endpoints").replace("greeter.example", "127.0.0.1")
        self.assertIn(":wss -h 127.0.0.1 ", endpoints)
        settings.pop("Greeting.Origins")
        settings["IceSSL.DefaultDir"] = certs
        secure = browser.Server(BUILD, settings=settings.items(), origins=[self.page.origin], endpoints=endpoints)
        try:
            self.page.config["proxy"] = secure.proxy("wss")
            self.open(self.page.url)
            self.assertIn("over a secure WebSocket (wss)", self.status())
            self.assertIn("a ::Demo::Hello", self.status())
            self.click("immediate")
            got = self.next_outcome(0)
            self.assertEqual(got["words"], "Hello World!", got)
            self.assertEqual(secure.out(), "Hello World!\n")
        finally:
            self.page.config["proxy"] = self.server.proxy()
            secure.stop()

    def test_9_server_back(self):
        # Nothing answers yet: the page says so, offers nothing to press, and
        # looks again; a server started there is found without a reload.
        tcp, ws = browser.free_port(), browser.free_port()
        self.page.config["proxy"] = "hello:ws -h 127.0.0.1 -p %d -t 10000" % ws
        late = None
        try:
            self.open(self.page.url)
            self.assertEqual(self.state(), "gone")
            self.assertIn("server gone: nothing answers at 127.0.0.1, port %d, over a WebSocket" % ws, self.status())
            self.assertIn("The page looks for the server again every 3 s.", self.status())
            self.assertEqual(self.enabled(), [])
            late = browser.Server(BUILD, origins=[self.page.origin], ports=[tcp, ws])
            self.assertTrue(browser.wait_until(lambda: self.state() == "connected"), self.status())
            self.click("immediate")
            self.assertEqual(self.next_outcome(0)["words"], "Hello World!")
        finally:
            self.page.config["proxy"] = self.server.proxy()
            if late:
                late.stop()

    def test_a_question(self):
        # The page of a session that ends with the server says so.
        self.page.config["session"] = "./run.sh --web"
        try:
            self.open(self.page.url)
        finally:
            del self.page.config["session"]
        note = self.driver.find_element(self.By.ID, "session").text
        self.assertIn("ends with it", note)
        self.assertIn("run ./run.sh --web", note)
        # A bare key only asks, and the key again does not answer.
        self.key("s")
        self.assertIsNotNone(self.question())
        self.assertIn("Shut the server down?", self.question())
        # The session's end is said once, in the note, not again in the question.
        self.assertNotIn("web server", self.question())
        self.key("s")
        self.assertIsNotNone(self.question())
        self.shot("question")
        # Enter answers as the focus lies, on keeping it running.
        self.key("\n")
        self.assertIsNone(self.question())
        # The button asks too; Escape, or the other answer, keeps it running.
        self.click("shutdown")
        self.assertIsNotNone(self.question())
        self.key("\ue00c")  # Escape
        self.assertIsNone(self.question())
        self.click("shutdown")
        self.click("keep")
        self.assertIsNone(self.question())
        # While the question is open the buttons wait: a click on one does
        # nothing, a click beside the question takes no answer with it, and
        # Enter still answers the question, keeping the server.
        self.click("shutdown")
        self.assertEqual(self.enabled(), ["stop", "keep"])
        before = len(self.outcomes())
        self.click("immediate")
        self.driver.find_element(self.By.TAG_NAME, "h1").click()
        self.assertIsNotNone(self.question())
        self.key("\n")
        self.assertIsNone(self.question())
        self.assertEqual(self.enabled(), ["immediate", "delayed", "shutdown"])
        self.assertEqual(len(self.outcomes()), before)
        self.assertIsNone(self.server.process.poll())
        self.click("immediate")
        self.assertEqual(self.next_outcome(before)["words"], "Hello World!")
        self.assertIsNone(self.server.process.poll())
        self.assertFalse(self.server.out().endswith("Shutting down...\n"))

    def test_b_cancelled_at_stop(self):
        self.page.config["session"] = "./run.sh --web"
        try:
            self.open(self.page.url)
        finally:
            del self.page.config["session"]
        # One answered greeting first, so that the screenshot shows each kind of outcome.
        self.click("immediate")
        self.assertEqual(self.next_outcome(0)["words"], "Hello World!")
        # The stop must come once the server has the whole greeting, which
        # it tells in its protocol trace as it dispatches it; a stop before
        # would find nothing waiting.
        received = self.server.err().count("operation = sayHello")
        self.click("delayed")
        self.assertTrue(browser.wait_until(lambda: self.server.err().count("operation = sayHello") > received))
        self.assertRegex("".join(self.outstanding()), r"^#2 delayed, sent, ")
        self.click("shutdown")
        self.click("stop")
        first = self.next_outcome(1)
        second = self.next_outcome(2)
        by_kind = {first["kind"]: first, second["kind"]: second}
        self.assertEqual(by_kind["delayed"]["words"], "cancelled at a stop: the server stopped before it answered")
        self.assertEqual(by_kind["delayed"]["lines"], ["AMI_Hello_sayHelloI ctor #2", "sayHello AMI call failed:",
                                                       "::Demo::RequestCanceledException",
                                                       "AMI_Hello_sayHelloI dtor #2"])
        self.assertLess(by_kind["delayed"]["ms"], 5000)
        self.assertRegex(by_kind["shutdown"]["summary"], r"^#3 shutdown: answered after \d+ ms$")
        self.assertEqual(self.server.wait(), 0)
        self.assertTrue(self.server.out().endswith("Shutting down...\n"), self.server.out())

        # Then the server is gone: the page says so, with what to run, and offers nothing to press.
        gone = "server gone: nothing answers at 127.0.0.1, port %d, over a WebSocket" % self.server.ws_port
        self.assertTrue(browser.wait_until(lambda: self.state() == "gone"), self.status())
        self.assertIn(gone, self.status())
        # What to run is the note's to say; the top line points there.
        self.assertIn("The session that served this page has ended (see the note below).", self.status())
        self.assertNotIn("./run.sh", self.status())
        self.assertEqual(self.enabled(), [])
        self.assertEqual(self.greet_from_script()["words"], gone)
        self.shot("gone")

    def test_c_run_sh(self):
        # ./run.sh --web as a user runs it: the page opened by the other
        # name it prints, the session's words, and its end with the server.
        port = browser.free_port()
        scratch = tempfile.mkdtemp(prefix="greeting-run-")
        log = os.path.join(scratch, "out")
        with open(log, "w") as out:
            session = subprocess.Popen([os.path.join(ROOT, "run.sh"), "--web", "--port", str(port)],
                                       env=dict(os.environ, GREETING_BUILD=BUILD), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

        def printed():
            with open(log) as f:
                return f.read()
        try:
            opened = r"Open (http://127\.0\.0\.1:(\d+)/) in a browser \(or (http://localhost:\2/)\)"
            self.assertTrue(browser.wait_until(lambda: re.search(opened, printed()) or session.poll() is not None),
                            printed())
            where = re.search(opened, printed())
            self.assertTrue(where, printed())
            for url in (where.group(3), where.group(1)):
                self.open(url)
                self.assertEqual(self.state(), "connected", (url, self.status()))
            self.assertIn("run ./run.sh --web --port %d" % port, self.driver.find_element(self.By.ID, "session").text)
            self.click("immediate")
            self.assertEqual(self.next_outcome(0)["words"], "Hello World!")
            self.click("shutdown")
            self.click("stop")
            try:
                self.assertEqual(session.wait(timeout=browser.BOUND), 0, printed())
            except subprocess.TimeoutExpired:
                self.fail("the session did not end with its server:\n" + printed())
            self.assertTrue(browser.wait_until(lambda: self.state() == "gone"), self.status())
            self.assertIn("(see the note below)", self.status())
            self.assertIn("run ./run.sh --web --port %d" % port, self.driver.find_element(self.By.ID, "session").text)
            self.assertIn("Hello World!\nShutting down...\n", printed())
        finally:
            if session.poll() is None:
                session.send_signal(signal.SIGTERM)
                try:
                    session.wait(timeout=browser.BOUND)
                except subprocess.TimeoutExpired:
                    os.killpg(session.pid, signal.SIGKILL)
                    session.wait()
            shutil.rmtree(scratch, ignore_errors=True)


def main():
    global BUILD, SCREENSHOT
    if len(sys.argv) != 3:
        print("usage: page_test.py BUILD SCREENSHOT", file=sys.stderr)
        return 2
    BUILD, SCREENSHOT = sys.argv[1], sys.argv[2]
    if not os.path.exists(os.path.join(BUILD, "web", "page", "index.html")):
        print("skipped: the page is not built (it needs npm and slice2js)")
        return 77
    try:
        driver, profile = browser.start_chromium()
        browser.stop_chromium(driver, profile)
    except browser.Unavailable as ex:
        print("skipped:", ex)
        return 77
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

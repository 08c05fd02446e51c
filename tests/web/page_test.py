#!/usr/bin/env python3
"""The web page in a real browser: headless Chromium greets the real server
over ws through the page, as a user clicks, with the full 60,000,000 bytes:
an immediate and a delayed greeting, a page of a foreign origin, a greeting
over the server's size limit, a greeting after the server closed the idle
connection, a greeting over wss with the recipe of
config.server.web, and a delayed greeting cancelled when the page stops the
server, then a greeting to the server that is gone. Saves a
screenshot of the page.

    page_test.py BUILD SCREENSHOT

Exits 77 (skipped) where Chromium, chromedriver or Selenium cannot be had."""

import os
import subprocess
import sys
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
            cls.server = cls.started(browser.Server(BUILD, settings=[("Ice.Trace.Protocol", "1")],
                                                    origins=[cls.page.origin]))
            cls.page.config["proxy"] = cls.foreign.config["proxy"] = cls.server.proxy()
            # The wss case's server has a certificate of the project's own
            # authority, which this browser does not know.
            cls.driver, profile = browser.start_chromium(flags=["--ignore-certificate-errors"])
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
        self.driver.get(url)
        self.assertTrue(browser.wait_until(lambda: self.status() not in ("", "Connecting…")), self.status())

    def status(self):
        return self.driver.find_element(self.By.ID, "status").text

    def click(self, button):
        self.driver.find_element(self.By.ID, button).click()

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

    def test_1_immediate(self):
        self.open(self.page.url)
        self.assertIn("a ::Demo::Hello", self.status())
        self.click("immediate")
        got = self.next_outcome(0)
        self.assertEqual(got["kind"], "immediate")
        self.assertRegex(got["summary"], r"^#1 immediate: answered after \d+ ms$")
        self.assertEqual(got["words"], "Hello World!")
        self.assertEqual(got["lines"], [])
        self.assertEqual(self.outstanding(), [])
        self.assertEqual(self.server.out(), "Hello World!\n")

    def test_2_delayed(self):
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

    def test_3_foreign_origin(self):
        printed = self.server.out()
        self.open(self.foreign.url)
        refused = "refused: the server takes no calls from pages of this origin (%s)" % self.foreign.origin
        self.assertIn(refused, self.status())
        self.click("immediate")
        got = self.next_outcome(0)
        self.assertRegex(got["summary"], r"^#1 immediate: failed after \d+ ms$")
        self.assertEqual(got["words"], refused)
        self.assertEqual(got["lines"][0], "::Ice::ObjectNotExistException:")
        self.assertEqual(self.server.out(), printed, "a refused greeting printed")
        # The page of the listed origin still greets.
        self.open(self.page.url)
        self.click("immediate")
        self.assertEqual(self.next_outcome(0)["words"], "Hello World!")

    def test_4_over_size(self):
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
        finally:
            self.page.config["proxy"] = self.server.proxy()
            small.stop()

    def test_5_idle_close(self):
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
            self.click("immediate")
            self.assertEqual(self.next_outcome(1)["words"], "Hello World!")
            self.assertEqual(brisk.out(), "Hello World!\nHello World!\n")
        finally:
            self.page.config["proxy"] = self.server.proxy()
            brisk.stop()

    def test_6_wss(self):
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
            self.assertIn("a ::Demo::Hello", self.status())
            self.click("immediate")
            got = self.next_outcome(0)
            self.assertEqual(got["words"], "Hello World!", got)
            self.assertEqual(secure.out(), "Hello World!\n")
        finally:
            self.page.config["proxy"] = self.server.proxy()
            secure.stop()

    def test_7_cancelled_at_stop(self):
        self.open(self.page.url)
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

        # Then the server is gone.
        self.click("immediate")
        got = self.next_outcome(3)
        self.assertEqual(got["words"], "server gone: nothing answers at ws -h 127.0.0.1 -p %d -t 10000"
                         % self.server.ws_port)
        self.driver.save_screenshot(SCREENSHOT)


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

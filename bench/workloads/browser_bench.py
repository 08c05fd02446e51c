#!/usr/bin/env python3
"""A browser's 60,000,000-byte greeting against the C++ client's, all against
one server in one run, round by round: the C++ client over tcp and over ws,
the page in headless Chromium over ws as it ships (judged against the C++
client over the same ws endpoint) and with the runtime's default WebSocket
message size, and the server's processor time per greeting for each. The ws
path's own cost is the C++ client's ws figure against its tcp one.

    browser_bench.py [--quick] BUILD OUT

Prints the figures as greeting_bench does and appends their rows to
OUT/summary.csv. Prints a note and writes nothing where the browser cannot be
had."""

import ctypes
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import browser  # noqa: E402

# The runtime's default: messages of at most 512 KiB.
DEFAULT_SEND_SIZE = str(512 * 1024)


_libc = ctypes.CDLL(None, use_errno=True)


def cpu_seconds(pid):
    """Processor time of a process so far, every thread's, from the kernel's
    clock of that process in nanoseconds (/proc/PID/stat counts 10 ms ticks,
    too coarse for a server's few ms a greeting)."""
    clock = ctypes.c_int()
    if _libc.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
        raise OSError("no processor clock for process %d" % pid)
    return time.clock_gettime(clock.value)


class Client:
    """The real client, run from its folder in the build tree with the
    shipped config.client and a layer that points it at one proxy."""

    def __init__(self, build, scratch, proxy):
        self.folder = os.path.join(build, "client")
        self.layer = os.path.join(scratch, "client-%x.layer" % abs(hash(proxy)))
        with open(self.layer, "w") as f:
            f.write("Hello.Proxy=%s\n" % proxy)

    def session(self, count):
        """Wall time of a piped session of count "i" commands, in ms.

        The wait for the client's end blocks, so that the end is seen at
        once: with a timeout, subprocess waits by polling, up to 50 ms apart,
        which added up to 10 ms to each of 5 greetings. A timer bounds it
        instead."""
        begin = time.monotonic()
        client = subprocess.Popen(["./client", "--Ice.Config=config.client," + self.layer], cwd=self.folder,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        bound = threading.Timer(600, client.kill)
        bound.start()
        try:
            client.communicate(("i\n" * count + "x\n").encode())
        finally:
            bound.cancel()
        elapsed = (time.monotonic() - begin) * 1000
        if client.returncode != 0:
            raise subprocess.CalledProcessError(client.returncode, client.args)
        return elapsed


class Measure:
    """Per-greeting times and the server's processor time for one caller."""

    def __init__(self):
        self.ms = []
        self.cpu = []


def cpp_round(client, server, count, into):
    """A session of count greetings minus one with none, as for immediate.full_payload."""
    cpu = cpu_seconds(server.process.pid)
    none = client.session(0)
    cpu_none = cpu_seconds(server.process.pid) - cpu
    cpu = cpu_seconds(server.process.pid)
    greetings = client.session(count)
    into.ms.append((greetings - none) / count)
    into.cpu.append((cpu_seconds(server.process.pid) - cpu - cpu_none) * 1000 / count)


def page_round(driver, server, count, into):
    """count greetings one after another from the page that driver shows, timed by the page."""
    cpu = cpu_seconds(server.process.pid)
    times = driver.execute_async_script("""
        const [count, done] = arguments;
        (async () => {
            const times = [];
            for(let i = 0; i < count; ++i) {
                const outcome = await window.greetingPage.greet(false);
                if(!outcome.ok) { return outcome.words; }
                times.push(outcome.ms);
            }
            return times;
        })().then(done, ex => done(String(ex)));""", count)
    if not isinstance(times, list):
        raise RuntimeError("the page's greeting failed: %s" % times)
    into.ms.append(statistics.mean(times))
    into.cpu.append((cpu_seconds(server.process.pid) - cpu) * 1000 / count)


def figure(id, name, unit, values, baseline_name=None, baseline=None, goal=""):
    line = "%s  %s: median %.2f %s (min %.2f, max %.2f)" % (id, name, statistics.median(values), unit,
                                                           min(values), max(values))
    row = [id, '"%s"' % name, unit, "%g" % statistics.median(values), "%g" % min(values), "%g" % max(values)]
    if baseline:
        ratios = [v / b for v, b in zip(values, baseline)]
        line += "; %s %.2f %s (min %.2f, max %.2f); ratio %.2f (min %.2f, max %.2f)" % (
            baseline_name, statistics.median(baseline), unit, min(baseline), max(baseline),
            statistics.median(ratios), min(ratios), max(ratios))
        row += ['"%s"' % baseline_name, "%g" % statistics.median(baseline), "%g" % statistics.median(ratios),
                "%g" % min(ratios), "%g" % max(ratios)]
    else:
        row += ['""', "", "", "", ""]
    verdict = ""
    if goal:
        # Every goal here is a ratio's upper bound ("ratio <= 1.5").
        verdict = "met" if baseline and statistics.median(ratios) <= float(goal.split("<=")[1]) else "MISSED"
        line += "; goal %s: %s" % (goal, verdict)
        if verdict != "met":
            missed.append(id)
    row += ['"%s"' % goal, verdict]
    print(line, flush=True)
    return ",".join(row)


# The ids of the figures that missed their goals.
missed = []


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    args = [a for a in args if a != "--quick"]
    if len(args) != 2:
        print("usage: browser_bench.py [--quick] BUILD OUT", file=sys.stderr)
        return 2
    build, out = args
    rounds, count = (2, 2) if quick else (7, 5)
    if not os.path.exists(os.path.join(build, "web", "page", "index.html")):
        print("browser: skipped, the page is not built (it needs npm and slice2js)")
        return 0
    try:
        driver, profile = browser.start_chromium()
    except browser.Unavailable as ex:
        print("browser: skipped,", ex)
        return 0

    cleanups = [lambda: browser.stop_chromium(driver, profile)]
    try:
        shipped, default = browser.Page(build), browser.Page(build)
        cleanups += [shipped.stop, default.stop]
        server = browser.Server(build, origins=[shipped.origin, default.origin])
        cleanups.append(server.stop)
        shipped.config["proxy"] = default.config["proxy"] = server.proxy()
        default.config["properties"] = {"Ice.TCP.SndSize": DEFAULT_SEND_SIZE}
        tcp = Client(build, server.scratch, "hello:tcp -h 127.0.0.1 -p %d" % server.tcp_port)
        ws = Client(build, server.scratch, "hello:ws -h 127.0.0.1 -p %d" % server.ws_port)

        cpp_tcp, cpp_ws, page, page_default = Measure(), Measure(), Measure(), Measure()
        # Warm up every caller and the server's allocator.
        cpp_round(tcp, server, 1, Measure())
        cpp_round(ws, server, 1, Measure())
        for pg in (shipped, default):
            driver.get(pg.url)
            driver.execute_async_script("window.greetingPage.ready.then(() => arguments[0]());")
            page_round(driver, server, 1, Measure())
        for _ in range(rounds):
            cpp_round(tcp, server, count, cpp_tcp)
            cpp_round(ws, server, count, cpp_ws)
            for pg, into in ((shipped, page), (default, page_default)):
                driver.get(pg.url)
                driver.execute_async_script("window.greetingPage.ready.then(() => arguments[0]());")
                page_round(driver, server, count, into)

        rows = [
            figure("browser.cpp_tcp", "immediate greeting of 60,000,000 bytes, C++ client over tcp", "ms",
                   cpp_tcp.ms),
            figure("browser.cpp_ws", "the same, C++ client over ws: the middleware's ws path against its tcp", "ms",
                   cpp_ws.ms, "C++ client over tcp", cpp_tcp.ms),
            figure("browser.chromium_ws", "the same, the page in headless Chromium over ws", "ms", page.ms,
                   "C++ client over the same ws endpoint", cpp_ws.ms, "ratio <= 1.5"),
            figure("browser.chromium_ws_vs_tcp", "the same, the page over ws against the C++ client over tcp", "ms",
                   page.ms, "C++ client over tcp", cpp_tcp.ms),
            figure("browser.chromium_ws_512k", "the same, the page with the runtime's 512 KiB messages", "ms",
                   page_default.ms, "C++ client over tcp", cpp_tcp.ms),
            figure("browser.server_cpu.tcp", "server processor time per greeting, C++ client over tcp", "ms",
                   cpp_tcp.cpu),
            figure("browser.server_cpu.cpp_ws", "server processor time per greeting, C++ client over ws", "ms",
                   cpp_ws.cpu, "over tcp", cpp_tcp.cpu),
            figure("browser.server_cpu.chromium_ws", "server processor time per greeting, the page over ws", "ms",
                   page.cpu, "over tcp", cpp_tcp.cpu),
            figure("browser.server_cpu.chromium_ws_512k",
                   "server processor time per greeting, the page with 512 KiB messages", "ms",
                   page_default.cpu, "over tcp", cpp_tcp.cpu),
        ]
        with open(os.path.join(out, "summary.csv"), "a") as f:
            f.write("\n".join(rows) + "\n")
    finally:
        for cleanup in reversed(cleanups):
            cleanup()
    if missed and not quick:
        # As the other benchmarks: a full run that misses a goal fails.
        print("goals missed: " + " ".join(missed))
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())

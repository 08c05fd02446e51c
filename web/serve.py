#!/usr/bin/env python3
"""Serves the greeting page on loopback: the page's folder as built, and
config.json, which tells the page the proxy of the greeting object.

    serve.py --root DIR --port PORT --proxy 'hello:ws -h 127.0.0.1 -p 10002 -t 10000'
             [--session COMMAND]

Prints "serving http://127.0.0.1:PORT/" once it listens, and serves until it
is interrupted or terminated. With --session, this server ends with a session
that COMMAND starts again (./run.sh --web), and the page says so."""

import argparse
import functools
import http.server
import json
import signal
import sys


class PageHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, config, **kwargs):
        self._config = config
        super().__init__(*args, **kwargs)

    def do_GET(self):
        if self.path.split("?")[0] == "/config.json":
            body = json.dumps(self._config).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            super().do_GET()

    def end_headers(self):
        # A rebuilt page is always the one shown.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def page_server(root, port, config, host="127.0.0.1"):
    """A server of the page in root on host:port (0: a free port); config is
    what config.json says, read at each request."""
    handler = functools.partial(PageHandler, directory=root, config=config)
    return http.server.ThreadingHTTPServer((host, port), handler)


def main():
    parser = argparse.ArgumentParser(description="Serves the greeting page on loopback.")
    parser.add_argument("--root", required=True, help="the page's folder, as built")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--proxy", required=True, help="the greeting object's proxy, for the page")
    parser.add_argument("--session", help="the command that starts again the session this server ends with")
    args = parser.parse_args()
    config = {"proxy": args.proxy}
    if args.session:
        config["session"] = args.session

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(0))
    with page_server(args.root, args.port, config) as server:
        print("serving http://127.0.0.1:%d/" % server.server_address[1], flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()

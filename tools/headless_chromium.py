"""Headless Chromium on a page of ours, served with the recordings it plays from a local HTTP
server, as a browser-based app would play them. For checks run by hand: Chromium is not among the
test packages (apt-get install --no-install-recommends chromium).

The page is at /, file N at /file/N (with byte ranges, so that Chromium's player can seek), and
whatever the page POSTs is handed back to the caller. Chromium runs with a new empty profile,
without the network services a first run starts, and as root without its sandbox."""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--autoplay-policy=no-user-gesture-required"]


def version():
    out = subprocess.run(["chromium", "--version"], capture_output=True, text=True)
    return out.stdout.strip() or "chromium (no version)"


def run(page, files, finished, timeout, flags=()):
    """Serves `page` and `files` and runs Chromium on the page until `finished(posts)` is true or
    `timeout` seconds have passed. Each post is (path, query, body bytes). Returns the posts and
    whether it finished."""
    posts = []
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            path = urllib.parse.urlparse(self.path).path
            if path == "/":
                self.reply(200, page, "text/html")
                return
            index = path[6:]
            if not (path.startswith("/file/") and index.isdigit() and int(index) < len(files)):
                self.reply(404, b"", "text/plain")
                return
            with open(files[int(index)], "rb") as f:
                body = f.read()
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes="):
                first, _, last = wanted[6:].partition("-")
                start = int(first) if first else max(0, len(body) - int(last))
                end = int(last) if first and last else len(body) - 1
                end = min(end, len(body) - 1)
                if start > end:
                    self.reply(416, b"", "text/plain", {"Content-Range": "bytes */%d" % len(body)})
                    return
                self.reply(206, body[start:end + 1], "video/mp4",
                           {"Content-Range": "bytes %d-%d/%d" % (start, end, len(body))})
                return
            self.reply(200, body, "video/mp4")

        def do_POST(self):
            url = urllib.parse.urlparse(self.path)
            body = self.rfile.read(int(self.headers["Content-Length"]))
            with lock:
                posts.append((url.path, dict(urllib.parse.parse_qsl(url.query)), body))
            self.reply(204, b"", None)

        def reply(self, status, body, kind, headers=None):
            self.send_response(status)
            if kind:
                self.send_header("Content-Type", kind)
            self.send_header("Accept-Ranges", "bytes")
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            # Chromium's player drops connections whose bytes it no longer wants.
            if not isinstance(sys.exc_info()[1], ConnectionError):
                super().handle_error(request, client_address)

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    done = False
    profile = tempfile.mkdtemp(prefix="kelvora-chromium-")
    try:
        args = ["chromium", *FLAGS, *flags, "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        browser = subprocess.Popen(args + [url], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            until = time.monotonic() + timeout
            while time.monotonic() < until:
                with lock:
                    done = finished(posts)
                if done:
                    break
                time.sleep(0.2)
        finally:
            browser.terminate()
            try:
                browser.wait(20)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
    finally:
        server.shutdown()
        server.server_close()
        # Chromium's helper processes may still be writing into the profile for a moment.
        for _ in range(50):
            shutil.rmtree(profile, ignore_errors=True)
            if not os.path.exists(profile):
                break
            time.sleep(0.2)
    return posts, done

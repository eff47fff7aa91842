#!/usr/bin/env python3
"""Plays recordings in headless Chromium, as a browser-based app would show them, and prints for
each what Chromium read: its length, what it had buffered, how far it played, the frames it
decoded and whether it failed. A by-hand check (Chromium is not among the test packages):
  apt-get install --no-install-recommends chromium
  python3 tools/chromium_playback.py FILE.mp4 [FILE.mp4 ...]
Each file is played muted at four times its speed to its end (at most 60 s) from a local HTTP
server that this script runs; as root, Chromium runs without its sandbox."""

import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PAGE = b"""<!doctype html><html><body><script>
const count = Number(location.hash.slice(1));
for (let i = 0; i < count; i++) {
  const v = document.createElement("video");
  let done = false;
  const finish = (how) => {
    if (done) return;
    done = true;
    const q = v.getVideoPlaybackQuality();
    fetch("/result", {method: "POST", body: JSON.stringify({
      index: i, how: how, duration: v.duration, currentTime: v.currentTime,
      buffered: v.buffered.length ? [v.buffered.start(0), v.buffered.end(v.buffered.length - 1)] : null,
      frames: q.totalVideoFrames, audioBytes: v.webkitAudioDecodedByteCount,
      error: v.error ? v.error.code + ": " + v.error.message : null})});
  };
  v.muted = true;
  v.onerror = () => finish("error");
  v.onloadedmetadata = () => { v.playbackRate = 4; v.play().catch((e) => finish("cannot play: " + e)); };
  v.onended = () => finish("played to the end");
  setTimeout(() => finish("still playing after 60 s"), 60000);
  v.src = "/file/" + i;
  document.body.appendChild(v);
}
</script></body></html>"""


def main():
    files = [os.path.abspath(f) for f in sys.argv[1:]]
    if not files:
        sys.exit(__doc__)
    results = []

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = urllib.parse.urlparse(self.path).path
            if path == "/":
                body, kind = PAGE, "text/html"
            elif path.startswith("/file/") and path[6:].isdigit() and int(path[6:]) < len(files):
                with open(files[int(path[6:])], "rb") as f:
                    body, kind = f.read(), "video/mp4"
            else:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            results.append(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
            self.send_response(204)
            self.end_headers()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    page = "http://127.0.0.1:%d/#%d" % (server.server_address[1], len(files))
    with tempfile.TemporaryDirectory(prefix="chromium-playback-") as profile:
        args = ["chromium", "--headless", "--disable-gpu", "--disable-audio-output",
                "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        browser = subprocess.Popen(args + [page], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        until = time.monotonic() + 90
        while len(results) < len(files) and time.monotonic() < until:
            time.sleep(0.2)
        browser.terminate()
        browser.wait()
    server.shutdown()
    for r in sorted(results, key=lambda r: r["index"]):
        buffered = "%.3f..%.3f s" % tuple(r["buffered"]) if r["buffered"] else "nothing"
        print("%s: %s; length %.3f s, buffered %s, played to %.3f s, %d video frames, "
              "%d bytes of sound decoded%s" % (
                  files[r["index"]], r["how"], r["duration"], buffered,
                  r["currentTime"], r["frames"], r["audioBytes"],
                  ", error " + r["error"] if r["error"] else ""))
    if len(results) < len(files):
        print("Chromium did not report on every file within 90 s")
        sys.exit(1)


if __name__ == "__main__":
    main()

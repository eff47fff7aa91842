#!/usr/bin/env python3
"""Plays recordings in headless Chromium, as a browser-based app would show them, and prints for
each what Chromium read: its length, what it had buffered, how far it played, the frames it
decoded and whether it failed. A by-hand check (Chromium is not among the test packages):
  apt-get install --no-install-recommends chromium
  python3 tools/chromium_playback.py FILE.mp4 [FILE.mp4 ...]
Each file is played muted at four times its speed to its end (at most 60 s) from a local HTTP
server (headless_chromium.py)."""

import json
import os
import sys

import headless_chromium

PAGE = b"""<!doctype html><html><body><script>
const count = COUNT;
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
    posts, done = headless_chromium.run(
        PAGE.replace(b"COUNT", str(len(files)).encode()), files,
        lambda posts: len(posts) >= len(files), 90, ["--disable-audio-output"])
    results = [json.loads(body) for _, _, body in posts]
    for r in sorted(results, key=lambda r: r["index"]):
        buffered = "%.3f..%.3f s" % tuple(r["buffered"]) if r["buffered"] else "nothing"
        print("%s: %s; length %.3f s, buffered %s, played to %.3f s, %d video frames, "
              "%d bytes of sound decoded%s" % (
                  files[r["index"]], r["how"], r["duration"], buffered,
                  r["currentTime"], r["frames"], r["audioBytes"],
                  ", error " + r["error"] if r["error"] else ""))
    if not done:
        print("Chromium did not report on every file within 90 s")
        sys.exit(1)


if __name__ == "__main__":
    main()

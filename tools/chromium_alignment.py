#!/usr/bin/env python3
"""Where headless Chromium puts each clap's sound against its flash in recordings of the clapper
rig, and where it starts the picture and the sound: a by-hand check beside the crash-safety
test's ffmpeg and GStreamer readings (Chromium is not among the test packages):
  apt-get install --no-install-recommends chromium
  python3 bench/crash_left_pair.py FOLDER     # a crash-left file and the finished one
  python3 tools/chromium_alignment.py [--build build] FOLDER/left.mp4 FOLDER/finished.mp4

Chromium plays a file given as a src= through its FFmpeg demuxer (FFmpegDemuxer: it keeps each
audio packet's time, takes the decoder's priming off as the packets' skip-samples say, and starts
the sound at its first kept sample's time, with silence before it if the picture starts
earlier). Per file, in one page:
- the picture as played: every frame Chromium presents (requestVideoFrameCallback) at its media
  time, drawn into a canvas, whose band of clap cells is read as kelvora-clap-scan reads ffmpeg's;
- the sound as played: after a seek to S, the element's sound through a
  MediaElementAudioSourceNode into an AudioWorklet; its first sample is the one at S (the tones
  never fall silent), so each beep's media time is S plus its place in the capture. Seeks every
  3.5 s, 4 s captured each;
- the sound as decodeAudioData gives it (the first audio track, the mix), at 48 kHz, whose
  first sample is taken to be at 0. Each capture is found, sample for sample, in it: where
  decodeAudioData's first sample plays is "sound starts" (0 when both take the same priming off).
Beep onsets are found with the clapper's detector (kelvora-clap-timeline); ffmpeg's reading of
the same file is printed beside. With two or more files, each clap's delay (sound after
picture) in every file is compared with the last file's (the finished one).
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

import headless_chromium


RATE = 48000
# The clapper's window and its band of cells (tools/clapper/clap_layout.h, recording_scan.h).
WINDOW_X, WINDOW_Y = 64, 64
BAND_X, BAND_Y, BAND_W, BAND_H = (WINDOW_X + 16) & ~1, (WINDOW_Y + 128 - 8) & ~1, 24 * 32, 16
SEGMENT_SECONDS, SEGMENT_STEP = 4.0, 3.5
# A beep this close to a capture's first sample may have begun before it.
EDGE_SECONDS = 0.15

PAGE = """<!doctype html><html><body><script>
const COUNT = %(count)d, BAND = {x: %(bx)d, y: %(by)d, w: %(bw)d, h: %(bh)d};
const RATE = %(rate)d, SEGMENT = %(segment)f, STEP = %(step)f;
const TAP = `registerProcessor("tap", class extends AudioWorkletProcessor {
  constructor() {
    super();
    this.on = false;
    this.port.onmessage = (e) => { this.on = e.data; if (!e.data) this.port.postMessage(null); };
  }
  process(inputs) {
    if (this.on && inputs[0].length) this.port.postMessage(mono(inputs[0]));
    return true;
  }
});
` + mono.toString();

function mono(channels) {
  const out = new Float32Array(channels[0].length);
  for (const c of channels) for (let i = 0; i < out.length; i++) out[i] += c[i] / channels.length;
  return out;
}
const once = (target, name) => new Promise((resolve) => target.addEventListener(name, resolve, {once: true}));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const post = (path, body) => fetch(path, {method: "POST", body: body});

function element(url) {
  const v = document.createElement("video");
  v.preload = "auto";
  v.src = url;
  document.body.appendChild(v);
  return v;
}

// Every frame presented while the file plays muted from its start, with its media time.
async function picture(url, info) {
  const v = document.createElement("video");
  v.muted = true;
  const canvas = document.createElement("canvas");
  canvas.width = BAND.w;
  canvas.height = BAND.h;
  const g = canvas.getContext("2d", {willReadFrequently: true});
  const records = [];
  const presented = [];
  let ended = false;
  const onFrame = (now, meta) => {
    g.drawImage(v, BAND.x, BAND.y, BAND.w, BAND.h, 0, 0, BAND.w, BAND.h);
    const rgba = g.getImageData(0, 0, BAND.w, BAND.h).data;
    const record = new ArrayBuffer(8 + BAND.w * BAND.h);
    new DataView(record).setFloat64(0, meta.mediaTime, true);
    const grey = new Uint8Array(record, 8);
    for (let p = 0; p < grey.length; p++)
      grey[p] = Math.round((rgba[4 * p] + rgba[4 * p + 1] + rgba[4 * p + 2]) / 3);
    records.push(record);
    presented.push(meta.presentedFrames);
    if (!ended) v.requestVideoFrameCallback(onFrame);
  };
  // Asked for before the file loads, so that the first frame shown is among them.
  v.requestVideoFrameCallback(onFrame);
  v.preload = "auto";
  v.src = url;
  document.body.appendChild(v);
  await once(v, "loadeddata");
  info.duration = v.duration;
  await v.play();
  await once(v, "ended");
  ended = true;
  const q = v.getVideoPlaybackQuality();
  info.picture = {frames: records.length, decoded: q.totalVideoFrames, dropped: q.droppedVideoFrames,
                  presentedFirst: presented[0], presentedLast: presented[presented.length - 1]};
  v.remove();
  return new Blob(records);
}

// What the element plays from `start` for SEGMENT seconds.
async function capture(v, tap, start) {
  v.pause();
  v.currentTime = start;
  await once(v, "seeked");
  const chunks = [];
  let stopped;
  const done = new Promise((resolve) => { stopped = resolve; });
  tap.port.onmessage = (e) => { if (e.data === null) stopped(); else chunks.push(e.data); };
  tap.port.postMessage(true);
  let waited = 0;
  v.addEventListener("waiting", () => { waited++; });
  await v.play();
  while (!v.ended && v.currentTime < start + SEGMENT) await sleep(20);
  v.pause();
  await sleep(300);
  tap.port.postMessage(false);
  await done;
  return {blob: new Blob(chunks), waited: waited};
}

async function sound(url, i, info, firstSound) {
  const context = new AudioContext({sampleRate: RATE});
  await context.audioWorklet.addModule(URL.createObjectURL(new Blob([TAP], {type: "text/javascript"})));
  await context.resume();
  const v = element(url);
  await once(v, "loadeddata");
  const tap = new AudioWorkletNode(context, "tap");
  context.createMediaElementSource(v).connect(tap).connect(context.destination);
  info.captures = [];
  // A capture's first sample must be sound: the recording's first second or two may be silent.
  for (let start = firstSound + 0.5; start < v.duration - 0.5; start += STEP) {
    const c = await capture(v, tap, start);
    info.captures.push({start: start, waited: c.waited});
    await post("/segment/" + i + "?start=" + start, c.blob);
  }
  info.contextRate = context.sampleRate;
  await context.close();
  v.remove();
}

async function measure(i) {
  const url = "/file/" + i;
  const info = {index: i};
  try {
    const bytes = await (await fetch(url)).arrayBuffer();
    const decoded = await new OfflineAudioContext(1, 1, RATE).decodeAudioData(bytes);
    const channels = [];
    for (let c = 0; c < decoded.numberOfChannels; c++) channels.push(decoded.getChannelData(c));
    info.decoded = {channels: decoded.numberOfChannels, frames: decoded.length, rate: decoded.sampleRate};
    const samples = mono(channels);
    await post("/decoded/" + i, samples);
    await post("/frames/" + i, await picture(url, info));
    await sound(url, i, info, samples.findIndex((x) => x !== 0) / RATE);
  } catch (e) {
    info.error = String(e);
  }
  await post("/done/" + i, JSON.stringify(info));
}

(async () => { for (let i = 0; i < COUNT; i++) await measure(i); })();
</script></body></html>"""


def floats(data):
    return struct.unpack("<%df" % (len(data) // 4), data[:len(data) // 4 * 4])


def trimmed(samples):
    """The capture from its first sound to its last, and how many exact zeros lie between (the
    element underran: the media clock stood while they played)."""
    nonzero = [i for i, s in enumerate(samples) if s != 0.0]
    if not nonzero:
        return [], 0
    kept = samples[nonzero[0]:nonzero[-1] + 1]
    return kept, len(kept) - len(nonzero)


def found_in(decoded, captured, at, start):
    """Where captured[at:at+256] lies in `decoded`, searched 0.1 s either side of where it would
    lie if decodeAudioData's first sample played at 0, and whether it is there bit for bit; None
    when no place is a clear match. The played samples mostly are decodeAudioData's bit for bit,
    but at some places they have been seen to differ by up to 0.003 at the same place (the tones'
    periodic lags differ by 0.0003 and more, the neighbouring samples by 0.03)."""
    piece = captured[at:at + 256]
    if len(piece) < 256:
        return None
    guess = round(start * RATE) + at
    places = range(max(0, guess - RATE // 10), min(len(decoded) - 256, guess + RATE // 10))
    for m in sorted(places, key=lambda m: abs(m - guess)):
        if decoded[m] == piece[0] and decoded[m:m + 256] == piece:
            return m, True

    def error(m, step=1):
        return max(abs(decoded[m + j] - piece[j]) for j in range(0, 256, step))

    coarse = sorted(places, key=lambda m: error(m, 16))[:8]
    best = sorted((error(m), m) for m in coarse)
    if len(best) > 1 and best[0][0] * 10 < best[1][0]:
        return best[0][1], False
    return None


def timeline(build, args):
    out = subprocess.run([os.path.join(build, "tools", "kelvora-clap-timeline")] + args,
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("kelvora-clap-timeline failed: " + out.stderr)
    return [json.loads(line) for line in out.stdout.splitlines()]


def ffprobe_video_times(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp_time", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout
    return sorted(float(line.split(",")[0]) for line in out.split() if line.strip(", "))


def analyse(build, path, posts, index, work):
    """Chromium's and ffmpeg's readings of one file."""
    info = next(json.loads(body) for p, _, body in posts if p == "/done/%d" % index)
    if info.get("error"):
        raise RuntimeError("%s: Chromium: %s" % (path, info["error"]))
    decoded = list(floats(next(body for p, _, body in posts if p == "/decoded/%d" % index)))
    frames_path = os.path.join(work, "frames-%d" % index)
    with open(frames_path, "wb") as f:
        f.write(next(body for p, _, body in posts if p == "/frames/%d" % index))
    decoded_path = os.path.join(work, "decoded-%d" % index)
    with open(decoded_path, "wb") as f:
        f.write(struct.pack("<%df" % len(decoded), *decoded))
    sounds = ["decoded=%s@0" % decoded_path]
    segments, starts = [], []
    for p, query, body in posts:
        if p != "/segment/%d" % index:
            continue
        start = float(query["start"])
        kept, zeros = trimmed(list(floats(body)))
        segment = {"start": start, "frames": len(kept), "zeros": zeros, "sound_starts": [],
                   "exact": 0}
        # Where decodeAudioData's first sample plays, from a few places in the capture.
        for at in range(RATE // 10, len(kept) - 256, RATE):
            found = found_in(decoded, kept, at, start)
            # (+ 0.0 turns a rounded -0.0 into 0.0)
            segment["sound_starts"].append(None if found is None else
                                           round(start + (at - found[0]) / RATE, 7) + 0.0)
            segment["exact"] += bool(found and found[1])
        segments.append(segment)
        if zeros == 0 and kept:
            name = os.path.join(work, "played-%d-%d" % (index, len(starts)))
            with open(name, "wb") as f:
                f.write(struct.pack("<%df" % len(kept), *kept))
            sounds.append("played%d=%s@%r" % (len(starts), name, start))
            starts.append((start, start + len(kept) / RATE))

    chromium = timeline(build, ["--frames", frames_path] + sum((["--sound", s] for s in sounds), []))
    ffmpeg = timeline(build, [path])
    times = [line for line in chromium if line["event"] == "flash"]
    # Each clap's played sound from the capture that holds it away from both ends.
    played = {}
    for line in chromium:
        if line["event"] == "clap" and line["track"].startswith("played"):
            begin, end = starts[int(line["track"][6:])]
            beep = line["flash_s"] + line["delay_ms"] / 1000
            if begin + EDGE_SECONDS <= beep <= end - EDGE_SECONDS:
                played.setdefault(line["clap"], line["delay_ms"])
    result = {
        "path": path, "info": info, "segments": segments,
        "flash": {line["clap"]: line["s"] for line in times},
        "ffmpeg_flash": {line["clap"]: line["s"] for line in ffmpeg if line["event"] == "flash"},
        "decoded": {line["clap"]: line["delay_ms"] for line in chromium
                    if line["event"] == "clap" and line["track"] == "decoded"},
        "played": played,
        "ffmpeg": {line["clap"]: line["delay_ms"] for line in ffmpeg
                   if line["event"] == "clap" and line["track"] == "track1"},
        "scan": next(line for line in chromium if line["event"] == "timeline"),
    }
    # Chromium's media times of the frames it presented against ffmpeg's.
    with open(frames_path, "rb") as f:
        data = f.read()
    size = 8 + BAND_W * BAND_H
    shown = [struct.unpack_from("<d", data, o)[0] for o in range(0, len(data) - size + 1, size)]
    ours = ffprobe_video_times(path)
    result["first_frame"] = shown[0] if shown else None
    result["ffmpeg_first_frame"] = ours[0] if ours else None
    result["ffmpeg_frames"] = len(ours)
    result["frame_time_error"] = max((min(abs(t - o) for o in ours) for t in shown), default=None)
    return result


def describe(r):
    info = r["info"]
    starts = [s for seg in r["segments"] for s in seg["sound_starts"]]
    exact = [s for s in starts if s is not None]
    lines = ["%s" % r["path"],
             "  Chromium: length %.3f s; %d frames presented of %d decoded, %d dropped "
             "(ffmpeg: %d); first frame at %.4f s (ffmpeg %.4f s); frame times off ffmpeg's by "
             "%.1f us at most" % (
                 info["duration"], info["picture"]["frames"], info["picture"]["decoded"],
                 info["picture"]["dropped"], r["ffmpeg_frames"], r["first_frame"],
                 r["ffmpeg_first_frame"], 1e6 * r["frame_time_error"]),
             "  decodeAudioData: %d channels, %d frames at %d Hz (%.4f s)" % (
                 info["decoded"]["channels"], info["decoded"]["frames"], info["decoded"]["rate"],
                 info["decoded"]["frames"] / info["decoded"]["rate"]),
             "  played sound: %d captures (%s), %d underran; decodeAudioData's first sample "
             "plays at %s (found at %d of %d places, %d of them bit for bit)" % (
                 len(r["segments"]), ", ".join("%.1f s" % s["start"] for s in r["segments"]),
                 sum(1 for s in r["segments"] if s["zeros"]),
                 "%+.4f .. %+.4f ms" % (1000 * min(exact), 1000 * max(exact)) if exact else "?",
                 len(exact), len(starts), sum(s["exact"] for s in r["segments"])),
             "  %5s %11s %11s %13s %13s %13s" % ("clap", "flash s", "ffmpeg s", "played ms",
                                                 "decoded ms", "ffmpeg ms")]
    for clap in sorted(r["flash"]):
        def ms(table):
            return "%+13.2f" % table[clap] if clap in table else "%13s" % "-"
        lines.append("  %5d %11.4f %11s %s %s %s" % (
            clap, r["flash"][clap],
            "%.4f" % r["ffmpeg_flash"][clap] if clap in r["ffmpeg_flash"] else "-",
            ms(r["played"]), ms(r["decoded"]), ms(r["ffmpeg"])))
    return "\n".join(lines)


def compare(r, against):
    """Each clap's delay in `r` less that in `against`, per reading."""
    lines = ["%s against %s (ms, each clap's sound-after-picture here less there):" % (
        os.path.basename(r["path"]), os.path.basename(against["path"]))]
    for name in ("played", "decoded", "ffmpeg"):
        claps = sorted(set(r[name]) & set(against[name]))
        diffs = [r[name][c] - against[name][c] for c in claps]
        lines.append("  %-8s %2d claps: %s%s" % (
            name, len(claps), " ".join("%+.2f" % d for d in diffs),
            "; largest %.2f" % max(abs(d) for d in diffs) if diffs else ""))
    flashes = sorted(set(r["flash"]) & set(against["flash"]))
    moved = [r["flash"][c] - against["flash"][c] for c in flashes]
    if moved:
        lines.append("  flashes moved by %.3f ms at most" % (1000 * max(abs(m) for m in moved)))
    return "\n".join(lines)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    files = [os.path.abspath(f) for f in args.files]
    page = (PAGE % {"count": len(files), "bx": BAND_X, "by": BAND_Y, "bw": BAND_W, "bh": BAND_H,
                    "rate": RATE, "segment": SEGMENT_SECONDS, "step": SEGMENT_STEP}).encode()

    def finished(posts):
        return sum(1 for p, _, _ in posts if p.startswith("/done/")) == len(files)

    # Real time twice over per file, and the seeks.
    limit = 60 + sum(3 * float(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", f],
        capture_output=True, text=True).stdout or 60) for f in files)
    posts, done = headless_chromium.run(page, files, finished, limit)
    if not done:
        sys.exit("Chromium did not measure every file within %.0f s" % limit)
    print(headless_chromium.version())
    with tempfile.TemporaryDirectory(prefix="kelvora-alignment-") as work:
        results = [analyse(build, f, posts, i, work) for i, f in enumerate(files)]
    for r in results:
        print(describe(r))
    for r in results[:-1]:
        print(compare(r, results[-1]))


if __name__ == "__main__":
    main()

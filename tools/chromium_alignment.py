#!/usr/bin/env python3
"""Where headless Chromium puts each clap's sound against its flash in recordings of the clapper
rig, and where it starts the picture and the sound: a by-hand check beside the crash-safety
test's ffmpeg and GStreamer readings (Chromium is not among the test packages):
  apt-get install --no-install-recommends chromium
  python3 bench/crash_left_pair.py FOLDER     # a crash-left file and the finished one
  python3 tools/chromium_alignment.py [--build build] FOLDER/left.mp4 FOLDER/finished.mp4

Chromium plays a file given as a src= through its FFmpeg demuxer (FFmpegDemuxer, on its own
FFmpeg): each audio packet keeps its time, the decoder's priming is taken off as the first
packet's skip-samples say, and the sound starts at its first kept sample's time, with silence
before it where the picture starts earlier. Per file, in one page:
- the picture as played: every frame Chromium presents (requestVideoFrameCallback) at its media
  time, drawn into a canvas, whose band of clap cells is read as kelvora-clap-scan reads ffmpeg's;
- the sound as played, each audio track in turn (Chromium plays the first; the others through
  the AudioVideoTracks API, which a flag turns on): after a seek to S, the element's sound
  through a MediaElementAudioSourceNode into an AudioWorklet. Its first sample is the one at S
  (S lies where the track has sound), so each beep's media time is S plus its place in the
  capture. Seeks every 3.5 s, 4 s captured each;
- the sound as decodeAudioData gives it (the first audio track, the mix) at 48 kHz, whose first
  sample is taken to be at 0.
Each capture is also found, sample for sample, in decodeAudioData's sound and in ffmpeg's decoding
of the same track: where their first sample plays in Chromium is printed ("0" when Chromium takes
the same priming off and starts the sound at the same time). Beep onsets are found with the
clapper's detector (kelvora-clap-timeline); ffmpeg's reading of the same file is printed beside.
With two or more files, each clap's delay (sound after picture) in every file is compared with the
last file's (the finished one).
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
// Per file, per audio track: where its sound begins (the first second or two may be silent).
const SOUND_STARTS = %(sound_starts)s;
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

// What the element plays from `start` for SEGMENT seconds, and whether it ran short meanwhile.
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
  const waiting = () => { waited++; };
  v.addEventListener("waiting", waiting);
  await v.play();
  while (!v.ended && v.currentTime < start + SEGMENT) await sleep(20);
  v.pause();
  v.removeEventListener("waiting", waiting);
  await sleep(300);
  tap.port.postMessage(false);
  await done;
  return {blob: new Blob(chunks), waited: waited};
}

async function sound(url, i, info) {
  const context = new AudioContext({sampleRate: RATE});
  await context.audioWorklet.addModule(URL.createObjectURL(new Blob([TAP], {type: "text/javascript"})));
  await context.resume();
  const v = element(url);
  await once(v, "loadeddata");
  const tap = new AudioWorkletNode(context, "tap");
  context.createMediaElementSource(v).connect(tap).connect(context.destination);
  info.captures = [];
  info.tracks = v.audioTracks ? v.audioTracks.length : 1;
  for (let track = 0; track < info.tracks; track++) {
    if (v.audioTracks)
      for (let t = 0; t < v.audioTracks.length; t++) v.audioTracks[t].enabled = t === track;
    // A capture's first sample must be sound.
    for (let start = SOUND_STARTS[i][track] + 0.5; start < v.duration - 0.5; start += STEP) {
      const c = await capture(v, tap, start);
      info.captures.push({track: track, start: start, waited: c.waited});
      await post("/segment/" + i + "?track=" + track + "&start=" + start, c.blob);
    }
  }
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
    await post("/decoded/" + i, mono(channels));
    await post("/frames/" + i, await picture(url, info));
    await sound(url, i, info);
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


def found_in(reference, captured, at, start):
    """Where captured[at:at+256] lies in `reference`, searched 0.1 s either side of where it would
    lie if the reference's first sample played at 0, and whether it is there bit for bit; None
    when no place is a clear match. Chromium's played samples mostly are decodeAudioData's bit for
    bit, but at some places they have been seen to differ by up to 0.003 (and ffmpeg's own
    decoding differs a little everywhere), while the tones' periodic lags differ by 0.0003 and
    more, and the neighbouring samples by 0.03."""
    piece = captured[at:at + 256]
    if len(piece) < 256:
        return None
    guess = round(start * RATE) + at
    places = range(max(0, guess - RATE // 10), min(len(reference) - 256, guess + RATE // 10))
    for m in sorted(places, key=lambda m: abs(m - guess)):
        if reference[m] == piece[0] and reference[m:m + 256] == piece:
            return m, True

    def error(m, step=1):
        return max(abs(reference[m + j] - piece[j]) for j in range(0, 256, step))

    coarse = sorted(places, key=lambda m: error(m, 16))[:8]
    best = sorted((error(m), m) for m in coarse)
    if len(best) > 1 and best[0][0] * 10 < best[1][0]:
        return best[0][1], False
    return None


def plays_at(reference, kept, start):
    """Where the reference's first sample plays, from a few places in a capture that starts at
    `start`: a list with None where it was not found, and how many were found bit for bit."""
    starts, exact = [], 0
    for at in range(RATE // 10, len(kept) - 256, RATE):
        found = found_in(reference, kept, at, start)
        # (+ 0.0 turns a rounded -0.0 into 0.0)
        starts.append(None if found is None else round(start + (at - found[0]) / RATE, 7) + 0.0)
        exact += bool(found and found[1])
    return starts, exact


def write_floats(path, samples):
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % len(samples), *samples))


def timeline(build, args):
    out = subprocess.run([os.path.join(build, "tools", "kelvora-clap-timeline")] + args,
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("kelvora-clap-timeline failed: " + out.stderr)
    return [json.loads(line) for line in out.stdout.splitlines()]


def ffmpeg_sounds(path):
    """Each audio track as ffmpeg decodes it, its channels averaged as the page averages them
    (ffmpeg's own down-mix to mono weighs them otherwise)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                          "stream=channels", "-of", "csv=p=0", path], capture_output=True, text=True)
    sounds = []
    for track, channels in enumerate(int(c) for c in out.stdout.split()):
        pcm = floats(subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:%d" % track, "-ar",
             str(RATE), "-f", "f32le", "-"], capture_output=True).stdout)
        sounds.append([sum(pcm[i:i + channels]) / channels for i in range(0, len(pcm), channels)])
    return sounds


def ffprobe_video_times(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=best_effort_timestamp_time", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout
    return sorted(float(line.split(",")[0]) for line in out.split() if line.strip(", "))


def first_sound(samples):
    return next((i for i, x in enumerate(samples) if x != 0.0), 0) / RATE


def analyse(build, path, sounds, posts, index, work):
    """Chromium's and ffmpeg's readings of one file; `sounds`: ffmpeg's decoding of each track."""
    def body(kind):
        return next(b for p, _, b in posts if p == "/%s/%d" % (kind, index))

    info = json.loads(body("done"))
    if info.get("error"):
        raise RuntimeError("%s: Chromium: %s" % (path, info["error"]))
    decoded = list(floats(body("decoded")))
    frames_path = os.path.join(work, "frames-%d" % index)
    with open(frames_path, "wb") as f:
        f.write(body("frames"))
    decoded_path = os.path.join(work, "decoded-%d" % index)
    write_floats(decoded_path, decoded)
    specs = ["decoded=%s@0" % decoded_path]
    captures, spans = [], {}
    for p, query, data in posts:
        if p != "/segment/%d" % index:
            continue
        track, start = int(query["track"]), float(query["start"])
        kept, zeros = trimmed(list(floats(data)))
        c = {"track": track, "start": start, "zeros": zeros}
        c["decoded_starts"], c["decoded_exact"] = (plays_at(decoded, kept, start) if track == 0
                                                   else ([], 0))
        c["ffmpeg_starts"], c["ffmpeg_exact"] = plays_at(sounds[track], kept, start)
        captures.append(c)
        if zeros == 0 and kept:
            key = "played%d_%d" % (track, len(spans))
            write_floats(os.path.join(work, key), kept)
            specs.append("%s=%s@%r" % (key, os.path.join(work, key), start))
            spans[key] = (track, start, start + len(kept) / RATE)

    chromium = timeline(build, ["--frames", frames_path] + sum((["--sound", s] for s in specs), []))
    ffmpeg = timeline(build, ["--tracks", str(len(sounds)), path])
    # Each clap's played sound from a capture that holds it away from both ends.
    played = [{} for _ in sounds]
    for line in chromium:
        if line["event"] == "clap" and line["track"] in spans:
            track, begin, end = spans[line["track"]]
            beep = line["flash_s"] + line["delay_ms"] / 1000
            if begin + EDGE_SECONDS <= beep <= end - EDGE_SECONDS:
                played[track].setdefault(line["clap"], line["delay_ms"])
    # Chromium's media times of the frames it presented against ffmpeg's.
    with open(frames_path, "rb") as f:
        data = f.read()
    size = 8 + BAND_W * BAND_H
    shown = [struct.unpack_from("<d", data, o)[0] for o in range(0, len(data) - size + 1, size)]
    ours = ffprobe_video_times(path)
    return {
        "path": path, "info": info, "captures": captures,
        "flash": {line["clap"]: line["s"] for line in chromium if line["event"] == "flash"},
        "ffmpeg_flash": {line["clap"]: line["s"] for line in ffmpeg if line["event"] == "flash"},
        "decoded": {line["clap"]: line["delay_ms"] for line in chromium
                    if line["event"] == "clap" and line["track"] == "decoded"},
        "played": played,
        "ffmpeg": [{line["clap"]: line["delay_ms"] for line in ffmpeg
                    if line["event"] == "clap" and line["track"] == "track%d" % (k + 1)}
                   for k in range(len(sounds))],
        "scan": next(line for line in chromium if line["event"] == "timeline"),
        "first_frame": shown[0] if shown else None,
        "ffmpeg_first_frame": ours[0] if ours else None,
        "ffmpeg_frames": len(ours),
        "frame_time_error": max((min(abs(t - o) for o in ours) for t in shown), default=None),
    }


def span_ms(found):
    if not found:
        return "?"
    return "%+.4f .. %+.4f ms" % (1000 * min(found), 1000 * max(found))


def span(values):
    found = [v for v in values if v is not None]
    if not found:
        return "nowhere"
    return "%s (at %d of %d places" % (span_ms(found), len(found), len(values))


def describe(r):
    info = r["info"]
    lines = [r["path"],
             "  Chromium: length %.3f s; %d frames presented of %d decoded, %d dropped "
             "(ffmpeg: %d); first frame at %.4f s (ffmpeg %.4f s); frame times off ffmpeg's by "
             "%.1f us at most; %d frames read, %d unreadable" % (
                 info["duration"], info["picture"]["frames"], info["picture"]["decoded"],
                 info["picture"]["dropped"], r["ffmpeg_frames"], r["first_frame"],
                 r["ffmpeg_first_frame"], 1e6 * r["frame_time_error"], r["scan"]["video_frames"],
                 r["scan"]["unreadable_frames"]),
             "  decodeAudioData: %d channels, %d frames at %d Hz (%.4f s)" % (
                 info["decoded"]["channels"], info["decoded"]["frames"], info["decoded"]["rate"],
                 info["decoded"]["frames"] / info["decoded"]["rate"])]
    for track in range(len(r["played"])):
        mine = [c for c in r["captures"] if c["track"] == track]
        line = "  track %d played: %d captures from %.1f s, %d underran; ffmpeg's first sample " \
               "plays at %s, %d bit for bit)" % (
                   track + 1, len(mine), mine[0]["start"] if mine else 0,
                   sum(1 for c in mine if c["zeros"]),
                   span([s for c in mine for s in c["ffmpeg_starts"]]),
                   sum(c["ffmpeg_exact"] for c in mine))
        if track == 0:
            line += "; decodeAudioData's at %s, %d bit for bit)" % (
                span([s for c in mine for s in c["decoded_starts"]]),
                sum(c["decoded_exact"] for c in mine))
        lines.append(line)
    tracks = range(len(r["played"]))
    lines.append("  sound after picture per clap (ms): Chromium played (p), its decodeAudioData (d), "
                 "ffmpeg (f)")
    lines.append("  %5s %9s %9s  %s" % ("clap", "flash s", "ffmpeg s", "  ".join(
        ("%7s %7s %7s" % ("1 p", "1 d", "1 f")) if k == 0 else ("%7s %7s" % (
            "%d p" % (k + 1), "%d f" % (k + 1))) for k in tracks)))

    def ms(table, clap):
        return "%+7.2f" % table[clap] if clap in table else "%7s" % "-"

    for clap in sorted(r["flash"]):
        cells = []
        for k in tracks:
            cell = ms(r["played"][k], clap) + " "
            if k == 0:
                cell += ms(r["decoded"], clap) + " "
            cells.append(cell + ms(r["ffmpeg"][k], clap))
        lines.append("  %5d %9.4f %9s  %s" % (
            clap, r["flash"][clap],
            "%.4f" % r["ffmpeg_flash"][clap] if clap in r["ffmpeg_flash"] else "-",
            "  ".join(cells)))
    return "\n".join(lines)


def compare(r, against):
    """Each clap's delay in `r` less that in `against`, per reading."""
    lines = ["%s against %s (ms, each clap's sound-after-picture here less there):" % (
        os.path.basename(r["path"]), os.path.basename(against["path"]))]
    readings = [("track 1 played", r["played"][0], against["played"][0]),
                ("track 1 decodeAudioData", r["decoded"], against["decoded"])]
    readings += [("track %d %s" % (k + 1, name), mine[k], theirs[k])
                 for k in range(len(r["played"]))
                 for name, mine, theirs in (("played", r["played"], against["played"]),
                                            ("ffmpeg", r["ffmpeg"], against["ffmpeg"]))
                 if (k, name) != (0, "played")]
    for name, mine, theirs in readings:
        claps = sorted(set(mine) & set(theirs))
        diffs = [mine[c] - theirs[c] for c in claps]
        lines.append("  %-24s %2d claps: %s%s" % (
            name, len(claps), " ".join("%+.2f" % d for d in diffs),
            "; largest %.2f" % max(abs(d) for d in diffs) if diffs else ""))
    # Where each file starts in Chromium: its first presented frame, and where the first kept
    # sample of each track's decoding plays.
    starts = [("first frame presented at", [r["first_frame"]], [against["first_frame"]]),
              ("track 1 decodeAudioData's first sample at", *(
                  [s for c in x["captures"] if c["track"] == 0 for s in c["decoded_starts"]]
                  for x in (r, against)))]
    starts += [("track %d ffmpeg's first sample at" % (k + 1), *(
        [s for c in x["captures"] if c["track"] == k for s in c["ffmpeg_starts"]]
        for x in (r, against))) for k in range(len(r["played"]))]
    for name, mine, theirs in starts:
        mine = [s for s in mine if s is not None]
        theirs = [s for s in theirs if s is not None]
        lines.append("  %-43s here %s, there %s: %s" % (
            name + ":", span_ms(mine), span_ms(theirs),
            "apart by %.4f ms at most" % (1000 * max(abs(a - b) for a in mine for b in theirs))
            if mine and theirs else "not found in both"))
    flashes = sorted(set(r["flash"]) & set(against["flash"]))
    moved = [r["flash"][c] - against["flash"][c] for c in flashes]
    if moved:
        lines.append("  flashes in Chromium moved by %.3f ms at most" % (
            1000 * max(abs(m) for m in moved)))
    return "\n".join(lines)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    files = [os.path.abspath(f) for f in args.files]
    sounds = [ffmpeg_sounds(f) for f in files]
    page = (PAGE % {"count": len(files), "bx": BAND_X, "by": BAND_Y, "bw": BAND_W, "bh": BAND_H,
                    "rate": RATE, "segment": SEGMENT_SECONDS, "step": SEGMENT_STEP,
                    "sound_starts": json.dumps([[first_sound(t) for t in s] for s in sounds])}
            ).encode()

    def finished(posts):
        return sum(1 for p, _, _ in posts if p.startswith("/done/")) == len(files)

    # The picture once and each track once more in real time, the seeks, and room to spare.
    limit = 60 + sum(2 * (1 + 1.3 * len(s)) * len(s[0]) / RATE for s in sounds)
    posts, done = headless_chromium.run(page, files, finished, limit,
                                        ["--enable-blink-features=AudioVideoTracks"])
    if not done:
        sys.exit("Chromium did not measure every file within %.0f s" % limit)
    print(headless_chromium.version())
    with tempfile.TemporaryDirectory(prefix="kelvora-alignment-") as work:
        results = [analyse(build, f, sounds[i], posts, i, work) for i, f in enumerate(files)]
    for r in results:
        print(describe(r))
    for r in results[:-1]:
        print(compare(r, results[-1]))


if __name__ == "__main__":
    main()

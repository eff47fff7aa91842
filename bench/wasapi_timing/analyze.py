#!/usr/bin/env python3
"""Prints the figures from one run of the WASAPI timing probe.

analyze.py PROBE_LOG REFERENCE_LOG [PACTL_SNAPSHOTS]

PROBE_LOG comes from wasapi_timing.exe, REFERENCE_LOG from pa_reference, the snapshots from
`pactl list sources; pactl list source-outputs` during the run (see run.sh).

Times printed in microseconds. "Capture time per PulseAudio" of a frame is what PulseAudio's own
record latency says on the native reference stream: read time - pa_stream_get_latency(), carried
to the frames of Wine's stream through the marker clicks, which both streams see sample-exact.
"""
import re
import statistics
import sys


def pct(values, p):
    v = sorted(values)
    return v[(len(v) - 1) * p // 100]


def dist(name, values, unit="us"):
    if not values:
        print(f"  {name}: no samples")
        return
    parts = [f"min {min(values):.1f}"] + [f"p{p} {pct(values, p):.1f}" for p in range(10, 100, 10)]
    parts.append(f"max {max(values):.1f}")
    print(f"  {name} ({unit}, n={len(values)}): median {statistics.median(values):.1f}; " + " ".join(parts))


def read_probe(path):
    info = {"freq": None, "rate": None, "mode": "", "lines": []}
    syncs, pkts = [], []
    with open(path, errors="replace") as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if line.startswith("# QueryPerformanceFrequency"):
                info["freq"] = int(w[2])
            elif line.startswith("# mix format"):
                info["rate"] = int(re.search(r"(\d+) Hz", line).group(1))
                info["lines"].append(line.strip())
            elif line.startswith("#"):
                info["lines"].append(line.strip())
            elif w[0] == "sync":
                syncs.append(tuple(int(x) for x in w[1:5]))
            elif w[0] == "pkt":
                n, wake, now, frames = int(w[1]), int(w[2]), int(w[3]), int(w[4])
                flags = int(w[5], 16)
                devpos, qpcpos, age, devstep, qpcstep = (int(x) for x in w[6:11])
                kth, padding, marker = int(w[11]), int(w[12]), int(w[13])
                pkts.append(dict(n=n, wake=wake, now=now, frames=frames, flags=flags, devpos=devpos,
                                 qpc=qpcpos, age=age, devstep=devstep, qpcstep=qpcstep, kth=kth,
                                 padding=padding, marker=marker))
    return info, syncs, pkts


def read_reference(path):
    markers, chunks, sources, outputs = [], [], [], {}
    with open(path, errors="replace") as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "marker":
                markers.append(int(w[1]))
            elif w[0] == "chunk":
                chunks.append(dict(t=int(w[1]), bytes=int(w[2]), lat=int(w[3]), neg=int(w[4]),
                                   source_usec=int(w[5]), transport=int(w[6])))
            elif w[0] == "source":
                sources.append((int(w[4]), int(w[6])))
            elif w[0] == "output":
                outputs.setdefault(w[3], []).append((int(w[5]), int(w[7])))
    return markers, chunks, sources, outputs


def clock_map(syncs):
    """QPC (100 ns) -> CLOCK_MONOTONIC (ns), from the tightest ping at the start and at the end."""
    if not syncs:
        return None, None
    half = len(syncs) // 2 if len(syncs) >= 400 else len(syncs)
    groups = [syncs[:half], syncs[half:]] if half < len(syncs) else [syncs]
    anchors = []
    print("clock: Wine's QPC against Linux CLOCK_MONOTONIC (from the tightest TCP ping)")
    for g in groups:
        best = min(g, key=lambda s: s[1] - s[0])
        mid = (best[0] + best[1]) * 50  # ns
        rtt_us = (best[1] - best[0]) / 10
        anchors.append((mid, best[2] - mid))
        rtts = [(s[1] - s[0]) / 10 for s in g]
        print(f"  offset mono - qpc {(best[2] - mid) / 1e3:.1f} us, raw - qpc {(best[3] - mid) / 1e3:.1f} us "
              f"(best round trip {rtt_us:.1f} us, median {statistics.median(rtts):.1f} us)")
    if len(anchors) == 2 and anchors[1][0] != anchors[0][0]:
        (t0, o0), (t1, o1) = anchors
        print(f"  offset change over the run {(o1 - o0) / 1e3:.1f} us in {(t1 - t0) / 1e9:.1f} s")
        return (lambda q100: q100 * 100 + o0 + (o1 - o0) * (q100 * 100 - t0) / (t1 - t0)), anchors
    o0 = anchors[0][1]
    return (lambda q100: q100 * 100 + o0), anchors


def main():
    probe_path, ref_path = sys.argv[1], sys.argv[2]
    pactl_path = sys.argv[3] if len(sys.argv) > 3 else None
    info, syncs, pkts = read_probe(probe_path)
    rate = info["rate"]
    for line in info["lines"]:
        if not line.startswith("# pkt") and not line.startswith("# age"):
            print(line)
    if not pkts:
        print("no packets")
        return 1
    print(f"QueryPerformanceFrequency {info['freq']}")
    to_mono, _ = clock_map(syncs)

    print(f"\npackets: {len(pkts)}; frames per packet {sorted(set(p['frames'] for p in pkts))}")
    flags = [p for p in pkts if p["flags"]]
    print(f"  packets with flags: {len(flags)} "
          f"({', '.join(sorted(set(hex(p['flags']) for p in flags))) or 'none'}); "
          f"TIMESTAMP_ERROR (0x4): {sum(1 for p in pkts if p['flags'] & 4)}")
    print(f"  packets drained after another in the same wake (kth > 0): {sum(1 for p in pkts if p['kth'])}")
    ages = [p["age"] / 10 for p in pkts]
    print("\nage of the packet = now (QPC right after GetBuffer) - u64QPCPosition")
    dist("all packets", ages)
    dist("first packet of a wake", [p["age"] / 10 for p in pkts if p["kth"] == 0])
    dist("after the first second", [p["age"] / 10 for p in pkts if p["now"] - pkts[0]["now"] > 10_000_000])
    print(f"  first 5 packets: {[round(a, 1) for a in ages[:5]]}")
    dist("u64QPCPosition - wake (negative: stamped before the event wait returned)",
         [(p["qpc"] - p["wake"]) / 10 for p in pkts])
    dist("now - wake", [(p["now"] - p["wake"]) / 10 for p in pkts])

    steps = [p["qpcstep"] / 10 for p in pkts[1:]]
    nominal = [p["frames"] * 1e6 / rate for p in pkts[:-1]]
    print("\nu64QPCPosition from packet to packet")
    dist("step", steps)
    dist("step - previous packet's length", [s - n for s, n in zip(steps, nominal)])
    print(f"  non-increasing steps: {sum(1 for s in steps if s <= 0)}")
    cum = 0
    resid = []
    for p in pkts:
        resid.append((p["qpc"] - pkts[0]["qpc"]) / 10 - cum * 1e6 / rate)
        cum += p["frames"]
    span = (pkts[-1]["qpc"] - pkts[0]["qpc"]) / 1e7
    frames_span = cum - pkts[-1]["frames"]
    print(f"  frames per second of QPC: {frames_span / span:.1f} (nominal {rate})")
    dist("u64QPCPosition - (first + frames so far / rate)", resid)

    print("\nu64DevicePosition")
    print(f"  equals frames released before it: "
          f"{sum(1 for i, p in enumerate(pkts) if p['devpos'] == sum(q['frames'] for q in pkts[:i]))}/{len(pkts)}"
          if len(pkts) < 5000 else "")
    bad = [p for p in pkts[1:] if p["devstep"]]
    print(f"  packets whose position is not previous + previous frames: {len(bad)} "
          f"{[(p['n'], p['devstep']) for p in bad[:10]]}")

    markers, chunks, sources, outputs = read_reference(ref_path)
    print("\nPulseAudio's own figures (native record stream on the same source, pa_reference)")
    dist("pa_stream_get_latency at read (age of the next unread sample)",
         [c["lat"] for c in chunks if c["lat"] >= 0 and not c["neg"]])
    dist("timing info source_usec", [c["source_usec"] for c in chunks])
    dist("timing info transport_usec", [c["transport"] for c in chunks])
    dist("source latency (pa_source_info.latency)", [s[0] for s in sources])
    if sources:
        print(f"  source configured latency: {sorted(set(s[1] for s in sources))} us")
    for name, vals in sorted(outputs.items()):
        dist(f"source output '{name}' buffer latency", [v[0] for v in vals])
        dist(f"source output '{name}' source latency", [v[1] for v in vals])

    if to_mono is None or not markers:
        print("\nno clock pings or no markers: skipping the comparison with PulseAudio's capture times")
        return 0

    # Wine stream frame index of each packet's first frame (frames delivered before it).
    start = []
    cum = 0
    for p in pkts:
        start.append(cum)
        cum += p["frames"]
    wine_markers = []  # (frame index in Wine's stream, PA capture time of that frame)
    unmatched = 0
    for p, f0 in zip(pkts, start):
        if p["marker"] < 0:
            continue
        t_dev = to_mono(p["qpc"] + p["marker"] * 1e7 / rate)
        near = min(markers, key=lambda m: abs(m - t_dev))
        if abs(near - t_dev) > 250e6:
            unmatched += 1
            continue
        wine_markers.append((f0 + p["marker"], near))
    print(f"\nmarkers: {len(markers)} in the reference, {len(wine_markers)} matched in Wine's stream"
          f" ({unmatched} unmatched)")
    if not wine_markers:
        return 0
    # Markers are 500 ms apart: check that Wine's stream and PulseAudio agree on that.
    gaps = [(b[1] - a[1]) / 1e3 - (b[0] - a[0]) * 1e6 / rate for a, b in zip(wine_markers, wine_markers[1:])]
    dist("PA time between markers - frames between them / rate", gaps)

    err_dev, err_def, true_age, err_dev_first, err_def_first = [], [], [], [], []
    for i, (p, f0) in enumerate(zip(pkts, start)):
        fm, tm = min(wine_markers, key=lambda m: abs(m[0] - f0))
        if abs(fm - f0) > rate * 3 // 4:  # markers are 500 ms apart; the first may be up to that far
            continue
        t_first = tm - (fm - f0) * 1e9 / rate  # PA's capture time of the packet's first frame
        dev = (to_mono(p["qpc"]) - t_first) / 1e3
        default = (to_mono(p["now"] - p["frames"] * 1e7 / rate) - t_first) / 1e3
        err_dev.append(dev)
        err_def.append(default)
        true_age.append((to_mono(p["now"]) - t_first) / 1e3)
        if i < 5:
            err_dev_first.append(round(dev, 1))
            err_def_first.append(round(default, 1))
    print("\nerror of each timestamp against PulseAudio's capture time of the packet's first frame"
          " (positive: stamped later than captured)")
    dist("use_device_timing = true : u64QPCPosition", err_dev)
    dist("use_device_timing = false: now - frames/rate", err_def)
    dist("real age at GetBuffer per PulseAudio (now - capture time)", true_age)
    dist("device timing stamp - default stamp", [a - b for a, b in zip(err_dev, err_def)])
    print(f"  first 5 packets, device timing: {err_dev_first}")
    print(f"  first 5 packets, default      : {err_def_first}")

    if pactl_path:
        try:
            text = open(pactl_path, errors="replace").read()
        except OSError:
            text = ""
        lat = re.findall(r"Name: mic\n(?:.*\n)*?\s+Latency: (\d+) usec, configured (\d+) usec", text)
        if lat:
            print("\npactl list sources, source 'mic': Latency / configured (us): "
                  f"{sorted(set((int(a), int(b)) for a, b in lat))}")
        outs = re.findall(r"media.name = \"([^\"]*)\"", text)
        buf = re.findall(r"Buffer Latency: (\d+) usec\n\s+Source Latency: (\d+) usec", text)
        if buf:
            print("pactl list source-outputs, (buffer, source) latency (us) per snapshot: "
                  f"{[(int(a), int(b)) for a, b in buf]}")
            print(f"  (streams seen: {sorted(set(outs))})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

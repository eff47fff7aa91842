#!/usr/bin/env python3
"""Writes an endless test signal to stdout as raw s16le stereo 48 kHz, for pacat.

A 440 Hz tone at 0.2 of full scale, and every 500 ms a marker: 5 ms held at +0.9. The tone never
reaches 0.5, so a rise through 0.5 marks the marker's first sample exactly; the probes find it
in what they capture. 500 ms holds 220 whole cycles, so one block repeats without a seam.
"""
import math
import struct
import sys

RATE = 48000
BLOCK = RATE // 2
MARK = RATE * 5 // 1000

samples = []
for i in range(BLOCK):
    v = 0.9 if i < MARK else 0.2 * math.sin(2 * math.pi * 440 * i / RATE)
    s = int(round(v * 32767))
    samples.append(s)
    samples.append(s)
block = struct.pack("<%dh" % len(samples), *samples)

out = sys.stdout.buffer
try:
    while True:
        out.write(block)
        out.flush()
except (BrokenPipeError, KeyboardInterrupt):
    pass

#!/usr/bin/env python3
"""Writes the four alert tones (app/data/sounds/*.wav): short mono 16-bit 22,050 Hz sounds made
of a few decaying partials. Run again only to change a tone; the app embeds the files as written."""
import math
import os
import struct

RATE = 22050

# name: (seconds, [(start s, frequency Hz, amplitude, decay per second)])
TONES = {
    "Chime": (0.6, [(0.0, 880.0, 0.45, 5.0), (0.0, 1320.0, 0.25, 7.0), (0.12, 1760.0, 0.2, 8.0)]),
    "Glass": (0.45, [(0.0, 1568.0, 0.4, 9.0), (0.0, 2093.0, 0.3, 11.0), (0.0, 3136.0, 0.12, 14.0)]),
    "Keys": (0.3, [(0.0, 1200.0, 0.4, 40.0), (0.09, 1000.0, 0.4, 40.0), (0.18, 1400.0, 0.35, 40.0)]),
    "Marimba": (0.5, [(0.0, 523.25, 0.5, 12.0), (0.0, 2093.0, 0.15, 30.0), (0.15, 659.25, 0.45, 12.0)]),
}


def samples(seconds, partials):
    out = []
    for i in range(int(seconds * RATE)):
        t = i / RATE
        v = 0.0
        for start, freq, amp, decay in partials:
            if t >= start:
                u = t - start
                attack = min(1.0, u * 400)  # 2.5 ms: no click at the start
                v += amp * attack * math.exp(-decay * u) * math.sin(2 * math.pi * freq * u)
        fade = min(1.0, (seconds - t) * 100)  # 10 ms to silence at the end
        out.append(max(-32767, min(32767, int(round(v * fade * 32767)))))
    return out


def wav(data):
    body = struct.pack(f"<{len(data)}h", *data)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE" + b"fmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + body)


here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.join(here, "..", "data", "sounds")
os.makedirs(folder, exist_ok=True)
for name, (seconds, partials) in TONES.items():
    with open(os.path.join(folder, name + ".wav"), "wb") as f:
        f.write(wav(samples(seconds, partials)))

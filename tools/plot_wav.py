#!/usr/bin/env python3
"""Draws a mono 16-bit WAV recording as a PNG to look at: the waveform of the whole file (min and
max per column) on top, a stretch of single samples in the middle, and the averaged spectrum
(0 Hz to 12 kHz, dB) at the bottom.

    plot_wav.py recording.wav picture.png [--from SECONDS] [--zoom MILLISECONDS]
"""
import argparse
import cmath
import math
import struct
import wave
import zlib

WIDTH, BAND = 1024, 200
BACKGROUND, AXIS, TRACE, GRID = (16, 16, 24), (90, 90, 110), (120, 220, 140), (45, 45, 60)


def read_samples(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise SystemExit(f"{path}: want mono 16-bit PCM")
        frames = w.readframes(w.getnframes())
        return w.getframerate(), list(struct.unpack(f"<{len(frames) // 2}h", frames))


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [bytearray(BACKGROUND * width) for _ in range(height)]

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][3 * x:3 * x + 3] = bytes(colour)

    def column(self, x, top, bottom, colour):
        for y in range(min(top, bottom), max(top, bottom) + 1):
            self.dot(x, y, colour)

    def row(self, y, colour):
        for x in range(self.width):
            self.dot(x, y, colour)

    def png(self, path):
        raw = b"".join(b"\0" + bytes(line) for line in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                      chunk(b"IEND", b""))


def to_y(value, top):
    return top + BAND // 2 - int(value * (BAND // 2 - 4) / 32768)


def waveform(canvas, samples, top):
    canvas.row(top + BAND // 2, AXIS)
    per = max(1, len(samples) // WIDTH)
    for x in range(WIDTH):
        part = samples[x * per:(x + 1) * per]
        if part:
            canvas.column(x, to_y(min(part), top), to_y(max(part), top), TRACE)


def zoom(canvas, samples, top):
    canvas.row(top + BAND // 2, AXIS)
    previous = None
    for x, value in enumerate(samples[:WIDTH]):
        y = to_y(value, top)
        canvas.column(x, previous if previous is not None else y, y, TRACE)
        previous = y


def spectrum(canvas, samples, rate, top, size=2048, bins=WIDTH):
    """Averaged magnitude over Hann-windowed blocks, by direct sums at `bins` frequencies."""
    top_hz = min(12000.0, rate / 2)
    blocks = [samples[i:i + size] for i in range(0, len(samples) - size + 1, size)][:4]
    if not blocks:
        return
    window = [0.5 - 0.5 * math.cos(2 * math.pi * n / (size - 1)) for n in range(size)]
    power = [0.0] * bins
    for block in blocks:
        mean = sum(block) / size
        shaped = [(v - mean) * w for v, w in zip(block, window)]
        for b in range(bins):
            step = cmath.exp(-2j * math.pi * (b * top_hz / bins) / rate)
            z, total = 1 + 0j, 0j
            for v in shaped:
                total += v * z
                z *= step
            power[b] += abs(total) ** 2
    for db in range(0, -100, -20):
        canvas.row(top + int(-db * (BAND - 1) / 100), GRID)
    peak = max(power) or 1.0
    for x in range(bins):
        db = 10 * math.log10(power[x] / peak + 1e-12)
        canvas.column(x, top + BAND - 1, top + int(min(100.0, -db) * (BAND - 1) / 100), TRACE)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("wav")
    parser.add_argument("png")
    parser.add_argument("--from", dest="start", type=float, default=0.5, help="zoom start, seconds")
    parser.add_argument("--zoom", type=float, default=20.0, help="zoom length, milliseconds")
    args = parser.parse_args()
    rate, samples = read_samples(args.wav)
    canvas = Canvas(WIDTH, 3 * BAND + 8)
    waveform(canvas, samples, 0)
    first = int(args.start * rate)
    count = max(2, int(args.zoom * rate / 1000))
    stretch = samples[first:first + count]
    # Resample the stretch to the width by nearest sample, so the zoom shows its whole length.
    zoom(canvas, [stretch[int(i * len(stretch) / WIDTH)] for i in range(WIDTH)] if stretch else [], BAND + 4)
    spectrum(canvas, samples[first:], rate, 2 * BAND + 8)
    canvas.png(args.png)
    print(f"{args.wav}: {len(samples)} samples at {rate} Hz, peak {max(map(abs, samples or [0]))}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Host instructions per emulated frame, counted by callgrind, for each ROM of the bench set.

Each ROM runs twice under callgrind in the headless runner, for FRAMES and for BASE frames; the
difference divided by FRAMES - BASE is the cost of a frame with start-up and loading taken out.
Picture only (sound generation off) and with sound at 48000 Hz, quality 0. A machine that is busy
changes the time, not these counts, so two builds can be compared on a shared machine.

With --chips: the cartridge sound chips instead, with sound only, each against the mapper-0 tone
it must stay within 25 % of.

usage: bench_count.py [--runner PATH] [--frames N] [--base N] [--jobs N] [--only WORD] [--csv] [--chips]
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# name, where ("shared": the public test ROM folder, "own": our testroms/ as built), file, what it shows
BENCH_SET = [
    ("nrom", "shared", "nmi_sync/demo_ntsc.nes", "NROM raster demo"),
    ("cnrom", "shared", "other/quantum_disco_brothers_by_wAMMA.nes", "CNROM demo: sprites, raster colours"),
    ("mmc1-midline", "shared", "blargg_litewall/blargg_litewall-9.nes", "MMC1 light wall: PPU writes mid-line"),
    ("mmc3-irq", "own", "demo_mmc3.nes", "our demo on MMC3, its split by the interrupt"),
    ("sprites", "shared", "spritecans-2011/spritecans.nes", "64 moving sprites"),
    ("mmc5", "own", "mmc5.nes", "MMC5: its checks, then the vertical split"),
    ("vrc7", "own", "vrc7.nes", "VRC7 board with its FM channel"),
]

# The sound chips against the console's own sound: the first row is the base.
CHIP_SET = [
    ("tone", "own", "tone.nes", "mapper 0, the pulse channel's tone"),
    ("namco106-8", "own", "namco106_chord.nes", "Namco 106, all eight channels keyed"),
    ("vrc7", "own", "vrc7.nes", "VRC7, one FM channel on and off"),
]


def rom_path(where, name, shared, own):
    return os.path.join(shared if where == "shared" else own, name)


def count_instructions(runner, rom, frames, sound, work):
    """Total instructions of one run, from callgrind's summary line."""
    fd, out = tempfile.mkstemp(prefix="callgrind.", dir=work)
    os.close(fd)
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, runner, "--frames", str(frames),
               "--rate", "48000" if sound else "0", rom]
    env = dict(os.environ, HOME=work)
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), result.returncode, result.stderr[-400:]))
    with open(out) as f:
        text = f.read()
    os.remove(out)
    match = re.search(r"^summary:\s+(\d+)", text, re.M) or re.search(r"^totals:\s+(\d+)", text, re.M)
    if not match:
        raise RuntimeError("no summary in callgrind's output for " + rom)
    return int(match.group(1))


def per_frame(runner, rom, frames, base, sound, work):
    long_run = count_instructions(runner, rom, frames, sound, work)
    short_run = count_instructions(runner, rom, base, sound, work)
    return (long_run - short_run) / (frames - base)


def count_chips(args, own):
    """With sound at 48000 Hz: each chip's figure and how far above the tone's it is."""
    work = tempfile.mkdtemp(prefix="bench-count-")
    roms = [rom_path(where, file, args.shared, own) for _, where, file, _ in CHIP_SET]
    missing = [rom for rom in roms if not os.path.exists(rom)]
    if missing:
        sys.exit("missing: " + ", ".join(missing))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = [pool.submit(per_frame, args.runner, rom, args.frames, args.base, True, work) for rom in roms]
        figures = [job.result() / 1e6 for job in jobs]
    if args.csv:
        print("rom,with_sound,above_base_percent")
    else:
        print("%-12s %-40s %14s %10s" % ("rom", "what", "with sound", "vs tone"))
        print("%-12s %-40s %14s %10s" % ("-" * 12, "-" * 40, "-" * 14, "-" * 10))
    for (name, _, _, what), figure in zip(CHIP_SET, figures):
        above = 100 * (figure / figures[0] - 1)
        if args.csv:
            print("%s,%.3f,%.1f" % (name, figure, above))
        else:
            print("%-12s %-40s %12.3f M %+9.1f %%" % (name, what, figure, above))
    os.rmdir(work) if not os.listdir(work) else None
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", default=os.path.join(SOURCE, "build/release/kestalune-headless"))
    parser.add_argument("--testroms", default=None, help="our assembled ROMs (default: beside the runner)")
    parser.add_argument("--shared", default=os.environ.get("KESTALUNE_TESTROMS",
                                                           os.path.join(SOURCE, "../shared/testroms")))
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--base", type=int, default=60)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--only", default=None, help="only the rows whose name contains this")
    parser.add_argument("--csv", action="store_true")
    parser.add_argument("--chips", action="store_true", help="the sound chips against the mapper-0 tone")
    args = parser.parse_args()
    if args.frames <= args.base:
        parser.error("--frames must be above --base")
    own = args.testroms or os.path.join(os.path.dirname(args.runner), "testroms")
    if not shutil.which("valgrind"):
        sys.exit("valgrind is needed to count instructions (Debian: apt-get install valgrind)")
    if not os.path.exists(args.runner):
        sys.exit("no runner at %s: build it first (make release)" % args.runner)

    if args.chips:
        return count_chips(args, own)
    rows = [r for r in BENCH_SET if not args.only or args.only in r[0]]
    work = tempfile.mkdtemp(prefix="bench-count-")
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for name, where, file, _ in rows:
            rom = rom_path(where, file, args.shared, own)
            if not os.path.exists(rom):
                continue
            for sound in (False, True):
                jobs[(name, sound)] = pool.submit(per_frame, args.runner, rom, args.frames, args.base, sound, work)
    failed = False
    if args.csv:
        print("rom,picture,picture_and_sound")
    else:
        print("%-14s %-44s %14s %14s" % ("rom", "what", "picture", "with sound"))
        print("%-14s %-44s %14s %14s" % ("-" * 14, "-" * 44, "-" * 14, "-" * 14))
    for name, where, file, what in rows:
        if (name, False) not in jobs:
            print("%-14s %-44s %s" % (name, what, "missing: " + rom_path(where, file, args.shared, own)))
            failed = True
            continue
        try:
            picture = jobs[(name, False)].result() / 1e6
            sound = jobs[(name, True)].result() / 1e6
        except RuntimeError as error:
            print("%-14s %s" % (name, error))
            failed = True
            continue
        if args.csv:
            print("%s,%.3f,%.3f" % (name, picture, sound))
        else:
            print("%-14s %-44s %12.3f M %12.3f M" % (name, what, picture, sound))
    os.rmdir(work) if not os.listdir(work) else None
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

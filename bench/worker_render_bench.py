#!/usr/bin/python3
"""The local model's depth render against its floor: 360 frames at 1280×720 with two walking
figures, rendered by the worker, beside a plain FFmpeg decode and 30 fps re-encode of the same clip
and an OpenCV decode of it. Reports wall times, the ratio to the floor, where the render's time
goes (from the arrival of its progress records) and peak memory.

    bench/worker_render_bench.py [--runs N]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "worker"))

from support import (FFMPEG, PYTHON, Figure, Scene, fraction_box, make_clip, mark, selection,  # noqa: E402
                     worker_command, worker_environment)

WIDTH, HEIGHT, FRAMES = 1280, 720, 360
FIGURES = [Figure(x="80+2*n", y="200", width=120, height=360),
           Figure(x="1000-n", y="260+max(0,n-180)", width=90, height=260, colour="0xd8c8b0")]


def timed(command, env=None, on_line=None):
    """Runs a command; gives its wall time in seconds and its peak resident memory in MiB (the
    largest of it and the children it waited for)."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    for line in process.stdout:
        if on_line:
            on_line(time.monotonic() - start, line)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"{command[0]} failed with {process.returncode}")
    return time.monotonic() - start, usage.ru_maxrss / 1024


def render_once(folder):
    for name in ("depth.mp4", "depth-mini.mp4", "track-positions.json"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    firsts = {}

    def note(at, line):
        record = json.loads(line)
        if "error" in record:
            raise SystemExit(f"render failed: {record['error']}")
        firsts.setdefault(record["stage"], at)

    seconds, peak = timed(worker_command("render", folder), worker_environment(), note)
    order = sorted(firsts, key=firsts.get)
    ends = [firsts[s] for s in order[1:]] + [seconds]
    stages = {s: end - firsts[s] for s, end in zip(order, ends)}
    stages["start-up"] = firsts[order[0]]
    return seconds, peak, stages


def floor_once(folder):
    out = os.path.join(folder, "floor.mp4")
    return timed([FFMPEG, "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i",
                  os.path.join(folder, "source.mp4"), "-an", "-vf", "fps=30", "-c:v", "libx264", "-preset", "fast",
                  "-crf", "18", "-pix_fmt", "yuv420p", "-threads", "4", out])


def decode_once(folder):
    script = ("import cv2,sys\nc=cv2.VideoCapture(sys.argv[1])\nwhile c.grab(): c.retrieve()\n")
    return timed([PYTHON, "-c", script, os.path.join(folder, "source.mp4")], worker_environment())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    runs = parser.parse_args().runs

    folder = tempfile.mkdtemp(prefix="kivo-bench-")
    try:
        print(f"making a {FRAMES}-frame {WIDTH}x{HEIGHT} clip with {len(FIGURES)} figures ...", flush=True)
        make_clip(os.path.join(folder, "source.mp4"), WIDTH, HEIGHT, [Scene(FRAMES, "0x3a3f44", FIGURES)])
        with open(os.path.join(folder, "clip.json"), "w") as f:
            json.dump({"frames": FRAMES, "width": WIDTH, "height": HEIGHT, "cuts": [0]}, f)
        marks = sorted((mark(n, fraction_box(figure.box(n), WIDTH, HEIGHT), track=t + 1, person=t + 1)
                        for t, figure in enumerate(FIGURES) for n in (0, 180)),
                       key=lambda m: (m["frame"], m["track"]))
        with open(os.path.join(folder, "selection.json"), "w") as f:
            json.dump(selection([(FRAMES, marks)]), f, sort_keys=True, separators=(",", ":"))

        renders = [render_once(folder) for _ in range(runs)]
        floors = [floor_once(folder) for _ in range(runs)]
        decodes = [decode_once(folder) for _ in range(runs)]
        render_s = statistics.median(r[0] for r in renders)
        floor_s = statistics.median(f[0] for f in floors)
        decode_s = statistics.median(d[0] for d in decodes)
        print(f"runs: {runs}, medians")
        print(f"  worker render            {render_s:7.2f} s   peak {max(r[1] for r in renders):6.0f} MiB")
        print(f"  ffmpeg decode+encode     {floor_s:7.2f} s   peak {max(f[1] for f in floors):6.0f} MiB   (floor)")
        print(f"  opencv decode alone      {decode_s:7.2f} s   peak {max(d[1] for d in decodes):6.0f} MiB")
        print(f"  render / floor           {render_s / floor_s:7.2f}x")
        print("  where the render's time goes:")
        for stage in ("start-up", "loading", "tracking", "depth", "encoding"):
            values = [r[2].get(stage, 0.0) for r in renders]
            print(f"    {stage:<10} {statistics.median(values):7.2f} s")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()

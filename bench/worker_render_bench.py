#!/usr/bin/python3
"""The local model's depth render against its floor: 360 frames at 1280×720 with two walking
figures, rendered by the worker, beside a plain FFmpeg decode and 30 fps re-encode of the same clip
and an OpenCV decode of it. Reports wall and processor times, the ratios to the floor, where the
render's time goes (from the arrival of its progress records) and the peak memory of each process
tree. With --reference, another version of the worker script renders the same clip in the same
run, taking turns with this one, and the ratios to it are reported too.

    bench/worker_render_bench.py [--runs N] [--reference WORKER.py]
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "worker"))

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from process_tree import measure, transcode_floor  # noqa: E402
from support import (FFMPEG, PYTHON, WORKER, Figure, Scene, fraction_box, make_clip, mark,  # noqa: E402
                     selection, worker_command, worker_environment)

WIDTH, HEIGHT, FRAMES = 1280, 720, 360
FIGURES = [Figure(x="80+2*n", y="200", width=120, height=360),
           Figure(x="1000-n", y="260+max(0,n-180)", width=90, height=260, colour="0xd8c8b0")]


def render_once(folder, script):
    for name in ("depth.mp4", "depth-mini.mp4", "track-positions.json"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    firsts = {}

    def note(at, line):
        record = json.loads(line)
        if "error" in record:
            raise SystemExit(f"render failed: {record['error']}")
        firsts.setdefault(record["stage"], at)

    cost = measure(worker_command("render", folder, script=script), worker_environment(), folder, note)
    order = sorted(firsts, key=firsts.get)
    ends = [firsts[s] for s in order[1:]] + [cost.seconds]
    stages = {s: end - firsts[s] for s, end in zip(order, ends)}
    stages["start-up"] = firsts[order[0]]
    return cost, stages


def floor_once(folder):
    return transcode_floor(FFMPEG, os.path.join(folder, "source.mp4"), os.path.join(folder, "floor.mp4"))


def decode_once(folder):
    script = ("import cv2,sys\nc=cv2.VideoCapture(sys.argv[1])\nwhile c.grab(): c.retrieve()\n")
    return measure([PYTHON, "-c", script, os.path.join(folder, "source.mp4")], worker_environment())


def line(name, costs, note=""):
    print(f"  {name:<24} {statistics.median(c.seconds for c in costs):7.2f} s   cpu "
          f"{statistics.median(c.cpu for c in costs):7.2f} s   peak {max(c.peak_mib for c in costs):6.0f} MiB{note}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--reference", help="another worker.py to render beside this one")
    args = parser.parse_args()
    runs = args.runs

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

        renders, references, floors, decodes = [], [], [], []
        for _ in range(runs):
            renders.append(render_once(folder, WORKER))
            if args.reference:
                references.append(render_once(folder, os.path.abspath(args.reference)))
            floors.append(floor_once(folder))
            decodes.append(decode_once(folder))
        render = [r[0] for r in renders]
        print(f"runs: {runs}, medians; peak memory of the whole process tree")
        line("worker render", render)
        if references:
            line("reference render", [r[0] for r in references])
        line("ffmpeg decode+encode", floors, "   (floor)")
        line("opencv decode alone", decodes)
        median = statistics.median
        print(f"  render / floor           time {median(c.seconds for c in render) / median(c.seconds for c in floors):5.2f}x"
              f"   cpu {median(c.cpu for c in render) / median(c.cpu for c in floors):5.2f}x"
              f"   memory {max(c.peak_mib for c in render) / max(c.peak_mib for c in floors):5.2f}x")
        if references:
            # Each render against the reference's run beside it, which shared the machine's load.
            pairs = list(zip(render, [r[0] for r in references]))
            ratios = sorted(a.seconds / b.seconds for a, b in pairs)
            print(f"  render / reference       time {median(ratios):5.2f}x"
                  f"   cpu {median(a.cpu / b.cpu for a, b in pairs):5.2f}x"
                  f"   memory {max(a.peak_mib for a, _ in pairs) / max(b.peak_mib for _, b in pairs):5.2f}x"
                  f"   (time by run {', '.join(f'{r:.2f}' for r in ratios)})")
        print("  where the render's time goes:" + ("   (reference)" if references else ""))
        for stage in ("start-up", "loading", "tracking", "depth", "encoding"):
            values = [r[1].get(stage, 0.0) for r in renders]
            known = [r[1].get(stage, 0.0) for r in references]
            print(f"    {stage:<10} {median(values):7.2f} s" + (f"   {median(known):7.2f} s" if known else ""))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()

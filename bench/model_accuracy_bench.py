#!/usr/bin/python3
"""How well the local model follows and cuts out the marked people, on clips with known answers,
beside OpenCV's CSRT tracker seeded with the same first box; and what the render costs beside a
plain FFmpeg decode and encode of the same clip, in the same run.

    bench/model_accuracy_bench.py [--only NAME] [--sheet PATH]

Per clip and track: mean box IoU and its 10th percentile over the frames where the person is in
sight, frames lost (IoU below 0.3), identity swaps (runs of frames on another marked person),
frames where an absent person still has a box, mask IoU of the depth picture and the share of
sampled depth frames that hold a solid rectangle. A contact sheet of the crossing clip is written
(source with the true and the model's boxes | depth)."""

import argparse
import json
import os
import shutil
import sys
import tempfile

import cv2
import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "worker"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import model_clips  # noqa: E402
from process_tree import measure, transcode_floor  # noqa: E402
from support import FFMPEG, load_worker_module, worker_command, worker_environment  # noqa: E402

LOST_IOU = 0.3
MASK_EVERY = 4  # source frames between two mask samples
SHEET_FRAMES = 8


def iou(a, b):
    if a is None or b is None:
        return 0.0
    w = min(a[2], b[2]) - max(a[0], b[0])
    h = min(a[3], b[3]) - max(a[1], b[1])
    if w <= 0 or h <= 0:
        return 0.0
    inter = w * h
    return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter)


def truth_of(clip, truths, track, frame):
    for person, t in clip.track_of.items():
        if t == track and truths[frame][person] is not None:
            return truths[frame][person]
    return None


def others(clip, truths, track, frame):
    return [truths[frame][p] for p, t in clip.track_of.items() if t != track and truths[frame][p] is not None]


def score(clip, truths, boxes):
    """Per track: the accuracy figures of one follower's boxes (track -> list of pixel boxes or
    None, by frame)."""
    rows = {}
    for track in sorted(set(clip.track_of.values())):
        ious, swaps, absent_boxed, on_other = [], 0, 0, False
        for frame in range(len(truths)):
            truth = truth_of(clip, truths, track, frame)
            box = boxes[track][frame]
            if truth is None or truth.absent:
                absent_boxed += box is not None
            elif truth.scored:
                ious.append(iou(box, truth.box))
            wrong = box is not None and iou(box, truth.box if truth else None) < LOST_IOU and any(
                iou(box, o.box) >= 0.5 and o.scored for o in others(clip, truths, track, frame))
            swaps += wrong and not on_other
            on_other = wrong
        values = np.array(ious) if ious else np.zeros(1)
        rows[track] = {"mean": float(values.mean()), "p10": float(np.percentile(values, 10)),
                       "lost": int((values < LOST_IOU).sum()), "scored": len(ious), "swaps": swaps,
                       "absent": absent_boxed}
    return rows


def csrt_boxes(clip, source, frames):
    """OpenCV's CSRT with its own settings, each track started from its first mark and left to run
    to the end of the clip, at most 640 pixels on the long side as the model sees the picture."""
    scale = min(1.0, 640 / max(clip.width, clip.height))
    boxes = {t: [None] * frames for t in set(clip.track_of.values())}
    starts = {}
    for person, frame in clip.marks:
        starts.setdefault(clip.track_of[person], (person, frame))
    trackers = {}
    capture = cv2.VideoCapture(source)
    for frame in range(frames):
        ok, picture = capture.read()
        if not ok:
            break
        small = cv2.resize(picture, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA) if scale < 1 else picture
        for track, (person, first) in starts.items():
            if frame == first:
                l, t, r, b = (v * scale for v in TRUTHS[frame][person].box)
                tracker = cv2.TrackerCSRT_create()
                tracker.init(small, (int(l), int(t), int(r - l), int(b - t)))
                trackers[track] = tracker
                boxes[track][frame] = TRUTHS[frame][person].box
            elif track in trackers:
                ok, (x, y, w, h) = trackers[track].update(small)
                if ok:
                    boxes[track][frame] = tuple(v / scale for v in (x, y, x + w, y + h))
    return boxes


def selection_of(clip, cuts, frames):
    ends = cuts[1:] + [frames]
    shots = [{"end": end, "marks": []} for end in ends]
    for person, frame in sorted(clip.marks, key=lambda m: (m[1], clip.track_of[m[0]])):
        l, t, r, b = TRUTHS[frame][person].box
        track = clip.track_of[person]
        shot = next(i for i, end in enumerate(ends) if frame < end)
        shots[shot]["marks"].append({"box": [l / clip.width, t / clip.height, r / clip.width, b / clip.height],
                                     "frame": frame, "person": track, "track": track})
    people = len(set(clip.track_of.values()))
    return {"numbered": False, "personCount": people, "shots": shots}


def model_boxes(worker, folder, clip, frames):
    """The boxes the worker's own tracking gives, in pixels, None where it has no box."""

    class Quiet:
        def progress(self, *_):
            pass

    header = worker.read_clip(folder)
    shots = worker.parse_selection(worker.read_json(os.path.join(folder, "selection.json"), ""), header["frames"])
    stage = worker.Stage(Quiet(), "tracking", 2 * frames)
    scale = worker.work_scale(clip.width, clip.height)
    store = worker.FrameStore(os.path.join(folder, "source.mp4"), frames, scale, stage)
    small = store[0].shape[1], store[0].shape[0]
    boxes = worker.follow(store, shots, frames, small[0], small[1], stage, 4)
    return {t: [None if np.isnan(b[0]) else
                (b[0] * clip.width, b[1] * clip.height, b[2] * clip.width, b[3] * clip.height) for b in boxes[t]]
            for t in boxes}


def depth_pictures(path, frames):
    """The depth picture of each source frame (the first output frame showing it)."""
    capture = cv2.VideoCapture(path)
    pictures, output = {}, 0
    while True:
        ok, picture = capture.read()
        if not ok:
            break
        source = max(i for i in range(frames) if (i * 30 + 12) // 24 <= output)
        pictures.setdefault(source, cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY))
        output += 1
    return pictures


def is_rectangle(component):
    ys, xs = np.nonzero(component)
    area = (xs.max() - xs.min() + 1) * (ys.max() - ys.min() + 1)
    return len(xs) > 200 and len(xs) / area > 0.95


def mask_scores(clip, truths, pictures):
    ious, rectangles, sampled = [], 0, 0
    for frame in range(0, len(truths), MASK_EVERY):
        if frame not in pictures:
            continue
        shown = pictures[frame] > 24
        wanted = np.zeros_like(shown)
        for person in clip.track_of:
            truth = truths[frame][person]
            if truth is not None and not truth.absent:
                # A clip marked by hand has boxes only, no figure pixels, to hold the mask against.
                wanted = None if wanted is None or truth.mask is None else wanted | truth.mask
        sampled += 1
        count, parts = cv2.connectedComponents(shown.astype(np.uint8))
        rectangles += any(is_rectangle(parts == c) for c in range(1, count))
        if wanted is not None and wanted.sum() > 0:
            ious.append((shown & wanted).sum() / max(1, (shown | wanted).sum()))
    return (float(np.mean(ious)) if ious else None), rectangles / max(1, sampled)


def contact_sheet(path, source, truths, clip, model, pictures):
    frames = len(truths)
    chosen = [round(i * (frames - 1) / (SHEET_FRAMES - 1)) for i in range(SHEET_FRAMES)]
    capture = cv2.VideoCapture(source)
    rows, frame = [], 0
    while chosen and frame <= chosen[-1]:
        ok, picture = capture.read()
        if not ok:
            break
        if frame in chosen:
            for person in clip.track_of:
                truth = truths[frame][person]
                if truth is not None and not truth.absent:
                    cv2.rectangle(picture, truth.box[:2], truth.box[2:], (0, 255, 0), 2)
            for track, colour in zip(sorted(model), [(0, 0, 255), (255, 0, 255), (0, 255, 255)]):
                box = model[track][frame]
                if box is not None:
                    cv2.rectangle(picture, tuple(int(v) for v in box[:2]), tuple(int(v) for v in box[2:]), colour, 2)
                    cv2.putText(picture, str(track), (int(box[0]) + 4, int(box[1]) + 22), cv2.FONT_HERSHEY_SIMPLEX,
                                0.8, colour, 2)
            cv2.putText(picture, f"frame {frame}", (8, 24), cv2.FONT_HERSHEY_SIMPLEX, 0.7, (255, 255, 255), 2)
            depth = cv2.cvtColor(pictures.get(frame, np.zeros(picture.shape[:2], np.uint8)), cv2.COLOR_GRAY2BGR)
            rows.append(np.hstack([picture, depth]))
        frame += 1
    cv2.imwrite(path, np.vstack(rows))


TRUTHS = None


def run_clip(worker, clip, work, sheet):
    global TRUTHS
    folder = os.path.join(work, clip.name.replace(" ", "-").replace(",", ""))
    os.makedirs(folder)
    source = os.path.join(folder, "source.mp4")
    TRUTHS, starts = clip.make(source)
    frames = len(TRUTHS)
    env = worker_environment()
    measure(worker_command("analyze", folder), env, folder)
    with open(os.path.join(folder, "clip.json")) as f:
        cuts = json.load(f)["cuts"]
    with open(os.path.join(folder, "selection.json"), "w") as f:
        json.dump(selection_of(clip, cuts, frames), f, sort_keys=True, separators=(",", ":"))
    render = measure(worker_command("render", folder), env, folder)
    floor = transcode_floor(FFMPEG, source, os.path.join(folder, "floor.mp4"))
    model = model_boxes(worker, folder, clip, frames)
    pictures = depth_pictures(os.path.join(folder, "depth.mp4"), frames)
    mask_iou, rectangles = mask_scores(clip, TRUTHS, pictures)
    if sheet and clip.name == "crossing":
        contact_sheet(sheet, source, TRUTHS, clip, model, pictures)
    return {"cuts": cuts, "true cuts": starts, "model": score(clip, TRUTHS, model),
            "csrt": score(clip, TRUTHS, csrt_boxes(clip, source, frames)), "mask": mask_iou,
            "rectangles": rectangles, "render": render, "floor": floor}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only")
    parser.add_argument("--sheet", default=os.path.join(ROOT, "build", "model-crossing-sheet.png"))
    args = parser.parse_args()
    worker = load_worker_module()
    work = tempfile.mkdtemp(prefix="kivo-accuracy-")
    try:
        print(f"{'clip':<13}{'track':>5} | {'model: mean  p10 lost swap absent':>34} | "
              f"{'CSRT: mean  p10 lost swap absent':>33} | {'mask IoU':>8} {'rect':>5} | "
              f"{'cpu x':>6} {'mem x':>6} | cuts (true)")
        for clip in model_clips.clip_set():
            if args.only and args.only not in clip.name:
                continue
            r = run_clip(worker, clip, work, os.path.abspath(args.sheet))
            for i, track in enumerate(sorted(r["model"])):
                m, c = r["model"][track], r["csrt"][track]
                mask = "n/a" if r["mask"] is None else f"{r['mask']:.2f}"
                extra = (f"{mask:>8} {r['rectangles']:5.0%} | {r['render'].cpu / r['floor'].cpu:6.2f} "
                         f"{r['render'].peak_mib / r['floor'].peak_mib:6.2f} | {r['cuts']} ({r['true cuts']})"
                         if i == 0 else "")
                print(f"{clip.name if i == 0 else '':<13}{track:>5} | "
                      f"{m['mean']:11.2f} {m['p10']:4.2f} {m['lost']:4d} {m['swaps']:4d} {m['absent']:6d} | "
                      f"{c['mean']:10.2f} {c['p10']:4.2f} {c['lost']:4d} {c['swaps']:4d} {c['absent']:6d} | {extra}",
                      flush=True)
            print(f"{'':<13}{'':>5}   render {r['render'].cpu:.1f} s cpu, {r['render'].peak_mib:.0f} MiB; "
                  f"ffmpeg {r['floor'].cpu:.1f} s cpu, {r['floor'].peak_mib:.0f} MiB; "
                  f"{r['model'][min(r['model'])]['scored']} scored frames", flush=True)
        print(f"contact sheet of the crossing: {args.sheet}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

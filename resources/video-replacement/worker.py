"""Kivoland's local video-replacement model.

    python3 -I -B -X utf8 worker.py MODE FOLDER RUNTIME FFMPEG

MODE "analyze" reads FOLDER/source.mp4 and writes FOLDER/clip.json: the frame count, the picture
size and the frames where shots begin, found from the picture. MODE "render" also reads clip.json
and selection.json and writes depth.mp4 (30 frames per second, the source's size), depth-mini.mp4
and track-positions.json: each marked figure is followed through its shot, cut out of the picture
and shaded as grey-level pseudo-depth. No learned depth model is involved.

Standard output carries only records, one compact JSON object a line:
    {"stage":"tracking","frames":48,"total":240}   progress
    {"error":"<message for the user>"}             then exit status 1
Diagnostics go to standard error. Exit status 0 means the outputs are complete.
"""

import ctypes
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import threading
import traceback
from collections import deque
from concurrent.futures import ThreadPoolExecutor, wait
from dataclasses import dataclass, field

try:
    import cv2
    import numpy as np
except ImportError:  # reported as a record once standard output is set up
    cv2 = np = None

SOURCE_FPS = 24
DEPTH_FPS = 30
# Above this many source frames the depth reference is checked by its exact frame count (rounded);
# up to it by its timing against the ceiling of the converted count.
SHORT_CLIP_FRAMES = 360
PROGRESS_EVERY_FRAMES = 24
# Tracking back from a mark decodes this many frames after each seek and holds them meanwhile.
BACKWARD_CHUNK_FRAMES = 48
PROGRESS_POLL_SECONDS = 0.5
PR_SET_PDEATHSIG = 1  # from <sys/prctl.h>

UNREADABLE_SOURCE = "无法读取参考视频，请重新导入"
DAMAGED_CLIP = "参考视频信息损坏，请重新选择"
BAD_SELECTION = "人物选择无效，请重新标记"
FFMPEG_MISSING = "视频处理组件缺失，请重新安装应用"
ENCODE_FAILED = "灰度参考视频编码失败，请重试"
FILES_FAILED = "无法读写视频换人素材，请检查可用磁盘空间和目录权限"
UNEXPECTED = "本地模型处理失败，请检查素材后重试"
UNKNOWN_MODE = "本地模型不支持该操作，请更新应用"
MODEL_MISSING = "本地模型组件缺失，请重新安装应用"


class WorkerError(Exception):
    """A failure with the sentence the user sees."""


# ---------------------------------------------------------------------------------------------
# Records on standard output


class Records:
    """The only writer of standard output. Anything else that writes to file descriptor 1 (a
    library's warning, a child process) lands on standard error instead, so it can never be taken
    for a record."""

    def __init__(self):
        fd = os.dup(1)  # not inherited by children
        os.dup2(2, 1)
        sys.stdout = sys.stderr
        self._out = os.fdopen(fd, "w", encoding="utf-8", newline="\n")

    def progress(self, stage, frames, total):
        self._write({"stage": stage, "frames": frames, "total": total})

    def error(self, text):
        self._write({"error": text})

    def _write(self, record):
        self._out.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n")
        self._out.flush()


class Stage:
    """Progress of one stage, printed every second of source video and at the end, which keeps the
    caller's inactivity limit far away however long the clip."""

    def __init__(self, records, name, total):
        self._records = records
        self._name = name
        self._total = total
        self._shown = 0
        records.progress(name, 0, total)

    def advance(self, done):
        self._total = max(self._total, done)
        if done - self._shown >= PROGRESS_EVERY_FRAMES or (done == self._total and done != self._shown):
            self._shown = done
            self._records.progress(self._name, done, self._total)

    def finish(self, done):
        """Ends the stage at `done`, also when the source held fewer frames than announced."""
        if (done, done) != (self._shown, self._total):
            self._shown = self._total = done
            self._records.progress(self._name, done, done)


# ---------------------------------------------------------------------------------------------
# Files


def read_json(path, message):
    def no_repeats(pairs):
        keys = [k for k, _ in pairs]
        if len(keys) != len(set(keys)):
            raise ValueError("repeated key")
        return dict(pairs)

    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"), object_pairs_hook=no_repeats)
    except (OSError, ValueError) as e:
        print(f"worker: {path}: {e}", file=sys.stderr)
        raise WorkerError(message) from e


def write_json(path, value):
    """Writes beside the target and renames, so a reader never meets half a file."""
    temporary = path + ".tmp"
    try:
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
        os.replace(temporary, path)
    except OSError as e:
        print(f"worker: {path}: {e}", file=sys.stderr)
        raise WorkerError(FILES_FAILED) from e


def dies_with_parent(parent):
    """What FFmpeg's process runs before FFmpeg starts: it is killed when the worker ends, as the
    worker is when the program ends, instead of finishing the reference from the frames it got."""
    prctl = ctypes.CDLL(None, use_errno=True).prctl  # looked up before the fork

    def arrange():
        prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if os.getppid() != parent:  # the worker ended before the line above
            os._exit(1)

    return arrange


def remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


def is_whole(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


# ---------------------------------------------------------------------------------------------
# Source video


def open_video(path):
    capture = cv2.VideoCapture(path, cv2.CAP_FFMPEG)
    if not capture.isOpened():
        raise WorkerError(UNREADABLE_SOURCE)
    return capture


def frames_of(path, limit=None, start=0):
    """Yields the frames of the video in order from `start`, one at a time, at most `limit` of
    them."""
    capture = open_video(path)
    try:
        if start:
            capture.set(cv2.CAP_PROP_POS_FRAMES, start)
        count = 0
        while limit is None or count < limit:
            ok, frame = capture.read()
            if not ok:
                return
            yield frame
            count += 1
    finally:
        capture.release()


def frames_backwards(path, first, last, chunk, transform):
    """Yields (index, transform(frame)) from `last` down to `first`, decoding `chunk` frames at a
    time after a seek, so only one chunk of transformed frames is ever held."""
    capture = open_video(path)
    try:
        end = last + 1
        while end > first:
            begin = max(first, end - chunk)
            capture.set(cv2.CAP_PROP_POS_FRAMES, begin)
            held = []
            for _ in range(end - begin):
                ok, frame = capture.read()
                if not ok:
                    break
                held.append(transform(frame))
            for offset in range(len(held) - 1, -1, -1):
                yield begin + offset, held[offset]
            if len(held) < end - begin:
                return
            end = begin
    finally:
        capture.release()


# ---------------------------------------------------------------------------------------------
# Analyze: frame count, size and shot cuts


class CutDetector:
    """Finds hard cuts: a frame whose small Lab thumbnail differs from the previous one by much
    more than the recent motion of the shot, and by a clear margin in absolute terms."""

    THUMB_WIDTH = 96
    MIN_SCORE = 12.0
    MOTION_RATIO = 3.0
    MIN_SHOT_FRAMES = 12
    MOTION_WINDOW = 12

    def __init__(self):
        self._previous = None
        self._recent = deque(maxlen=self.MOTION_WINDOW)
        self._since_cut = 0

    def is_cut(self, frame):
        height, width = frame.shape[:2]
        size = (self.THUMB_WIDTH, max(8, round(self.THUMB_WIDTH * height / width)))
        # Every few pixels are plenty for a thumbnail this small, and averaging all of them costs
        # more than decoding.
        step = max(1, width // (4 * self.THUMB_WIDTH))
        small = cv2.resize(frame[::step, ::step], size, interpolation=cv2.INTER_AREA)
        thumb = cv2.cvtColor(small, cv2.COLOR_BGR2LAB)
        previous, self._previous = self._previous, thumb
        self._since_cut += 1
        if previous is None:
            return False
        score = float(np.mean(cv2.absdiff(thumb, previous)))
        motion = float(np.median(self._recent)) if self._recent else 0.0
        cut = (
            self._since_cut > self.MIN_SHOT_FRAMES
            and score >= self.MIN_SCORE
            and score >= self.MOTION_RATIO * motion
        )
        if cut:
            self._recent.clear()
            self._since_cut = 1
        else:
            self._recent.append(score)
        return cut


def analyze(folder, records):
    source = os.path.join(folder, "source.mp4")
    capture = open_video(source)
    estimate = max(0, int(capture.get(cv2.CAP_PROP_FRAME_COUNT)))
    capture.release()
    stage = Stage(records, "analyzing", estimate)
    detector = CutDetector()
    cuts = [0]
    frames = 0
    width = height = 0
    for frame in frames_of(source):
        if frames == 0:
            height, width = frame.shape[:2]
        if detector.is_cut(frame):
            cuts.append(frames)
        frames += 1
        stage.advance(frames)
    if frames == 0:
        raise WorkerError(UNREADABLE_SOURCE)
    stage.finish(frames)
    write_json(os.path.join(folder, "clip.json"),
               {"frames": frames, "width": width, "height": height, "cuts": cuts})


# ---------------------------------------------------------------------------------------------
# Render: the selection


@dataclass
class Mark:
    frame: int
    box: tuple  # left, top, right, bottom as fractions of the picture

    @property
    def centre(self):
        return ((self.box[0] + self.box[2]) / 2, (self.box[1] + self.box[3]) / 2)

    @property
    def size(self):
        return (self.box[2] - self.box[0], self.box[3] - self.box[1])


@dataclass
class Shot:
    start: int
    end: int
    tracks: dict = field(default_factory=dict)  # track number -> marks in frame order


def read_clip(folder):
    clip = read_json(os.path.join(folder, "clip.json"), DAMAGED_CLIP)
    if not isinstance(clip, dict) or not all(is_whole(clip.get(k)) for k in ("frames", "width", "height")):
        raise WorkerError(DAMAGED_CLIP)
    if clip["frames"] == 0:
        raise WorkerError(DAMAGED_CLIP)
    return clip


def parse_selection(selection, frames):
    """The shots with their marks grouped by track; a selection that cannot be followed is refused
    as a whole rather than rendered in part."""

    def refuse():
        raise WorkerError(BAD_SELECTION)

    if not isinstance(selection, dict) or not isinstance(selection.get("shots"), list):
        refuse()
    shots = []
    start = 0
    for raw in selection["shots"]:
        if not isinstance(raw, dict) or not is_whole(raw.get("end")) or not isinstance(raw.get("marks"), list):
            refuse()
        end = raw["end"]
        if not start < end <= frames:
            refuse()
        shot = Shot(start, end)
        for mark in raw["marks"]:
            if not isinstance(mark, dict) or not is_whole(mark.get("frame")):
                refuse()
            person = mark.get("person", 1)
            track = mark.get("track")
            track = person if track is None else track
            box = mark.get("box")
            if not is_whole(person) or not is_whole(track) or not 1 <= track <= 5:
                refuse()
            if not isinstance(box, list) or len(box) != 4:
                refuse()
            if not all(isinstance(v, (int, float)) and not isinstance(v, bool) and 0 <= v <= 1 for v in box):
                refuse()
            if box[2] - box[0] < 0.01 or box[3] - box[1] < 0.01 or not start <= mark["frame"] < end:
                refuse()
            marks = shot.tracks.setdefault(track, [])
            if any(m.frame == mark["frame"] for m in marks):
                refuse()
            marks.append(Mark(mark["frame"], tuple(float(v) for v in box)))
        for marks in shot.tracks.values():
            marks.sort(key=lambda m: m.frame)
        shots.append(shot)
        start = end
    if start != frames:
        refuse()
    return shots


# ---------------------------------------------------------------------------------------------
# Render: following the figures


def work_scale(width, height):
    """Trackers see the picture at most 640 pixels on its long side: enough detail to follow a
    person, and the cost per frame no longer grows with the source."""
    return min(1.0, 640.0 / max(width, height))


class Follower:
    """One figure followed by OpenCV's CSRT tracker. Only the centre is taken from the tracker:
    its own size estimate shrinks on plain figures, while the marks give the size reliably."""

    def __init__(self, frame, box):
        height, width = frame.shape[:2]
        w = min(width, max(4.0, (box[2] - box[0]) * width))
        h = min(height, max(4.0, (box[3] - box[1]) * height))
        left, top = min(box[0] * width, width - w), min(box[1] * height, height - h)
        rect = (int(round(left)), int(round(top)), int(round(w)), int(round(h)))
        self._size = (width, height)
        self._centre = ((box[0] + box[2]) / 2, (box[1] + box[3]) / 2)
        params = cv2.TrackerCSRT_Params()
        params.template_size = 120
        params.number_of_scales = 9
        self._tracker = cv2.TrackerCSRT_create(params)
        try:
            self._tracker.init(frame, rect)
        except cv2.error as e:
            print(f"worker: tracker not started: {e}", file=sys.stderr)
            self._tracker = None

    def step(self, frame):
        """The figure's centre on the next frame, as fractions; where the tracker loses the figure
        it stays where it was last seen."""
        if self._tracker is not None:
            try:
                ok, (x, y, w, h) = self._tracker.update(frame)
            except cv2.error:
                ok = False
            if ok:
                self._centre = ((x + w / 2) / self._size[0], (y + h / 2) / self._size[1])
        return self._centre


def shrink(frame, scale):
    if scale >= 1.0:
        return frame
    height, width = frame.shape[:2]
    size = (max(1, round(width * scale)), max(1, round(height * scale)))
    return cv2.resize(frame, size, interpolation=cv2.INTER_AREA)


@dataclass
class Tracking:
    centres: dict  # track -> array (frames, 2) of centres as fractions, NaN where not followed
    arrivals: dict  # (track, frame of a later mark) -> centre the tracker reached on that frame


@dataclass
class Leg:
    """One track followed from one of its marks: forwards onto its next mark or to the end of the
    shot, or, from its first mark, backwards to the start of the shot. Legs share nothing, so they
    run side by side, and no leg crosses a cut."""

    track: int
    mark: Mark
    first: int
    last: int
    backwards: bool = False
    onto_mark: bool = False  # the last frame is the next mark's

    @property
    def steps(self):
        return self.last - self.first


def legs_of(shots):
    for shot in shots:
        for track, marks in shot.tracks.items():
            if marks[0].frame > shot.start:
                yield Leg(track, marks[0], shot.start, marks[0].frame, backwards=True)
            for mark, after in zip(marks, marks[1:] + [None]):
                last = after.frame if after else shot.end - 1
                if last > mark.frame:
                    yield Leg(track, mark, mark.frame, last, onto_mark=after is not None)


class Counter:
    def __init__(self):
        self._lock = threading.Lock()
        self.value = 0

    def add(self, amount):
        with self._lock:
            self.value += amount


def follow_leg(source, leg, scale, done):
    """The centres along the leg, by frame, the mark's own frame excluded."""
    def shrunk(frame):
        return shrink(frame, scale)

    if leg.backwards:
        frames = frames_backwards(source, leg.first, leg.last, BACKWARD_CHUNK_FRAMES, shrunk)
    else:
        frames = ((leg.first + i, shrunk(f)) for i, f in enumerate(frames_of(source, leg.steps + 1, leg.first)))
    centres = {}
    follower = None
    for index, frame in frames:
        if follower is None:
            follower = Follower(frame, leg.mark.box)
        else:
            centres[index] = follower.step(frame)
            done.add(1)
    return centres


def follow(source, shots, frames, scale, pool, records):
    """Follows every marked figure through its shot, re-seeded at every mark: the centres on
    every frame of a marked track's shots, and where the tracker stood on each later mark."""
    tracks = sorted({t for shot in shots for t in shot.tracks})
    result = Tracking({t: np.full((frames, 2), np.nan) for t in tracks}, {})
    legs = list(legs_of(shots))
    stage = Stage(records, "tracking", sum(leg.steps for leg in legs))
    done = Counter()
    running = {pool.submit(follow_leg, source, leg, scale, done): leg for leg in legs}
    pending = set(running)
    while pending:
        _, pending = wait(pending, timeout=PROGRESS_POLL_SECONDS)
        stage.advance(done.value)
    for future, leg in running.items():
        for index, centre in future.result().items():
            if leg.onto_mark and index == leg.last:
                result.arrivals[(leg.track, index)] = centre
            else:
                result.centres[leg.track][index] = centre
    for shot in shots:
        for track, marks in shot.tracks.items():
            for mark in marks:
                if mark.frame < frames:
                    result.centres[track][mark.frame] = mark.centre
    stage.finish(done.value)
    return result


def box_around(centre, size):
    (x, y), (w, h) = centre, size
    return tuple(min(max(v, 0.0), 1.0) for v in (x - w / 2, y - h / 2, x + w / 2, y + h / 2))


def settle_boxes(shots, tracking, frames):
    """The box of every followed figure on every frame of its shots, as fractions. Between two
    marks the drift the tracker had gathered by the later mark is taken out gradually, so the path
    runs from one mark to the next; the size runs linearly between the marks' sizes. A frame the
    tracker never reached (the video ended early) keeps its leg's mark."""
    boxes = {t: np.full((frames, 4), np.nan) for t in tracking.centres}
    for shot in shots:
        for track, marks in shot.tracks.items():
            def centre(index, fallback):
                tracked = tracking.centres[track][index]
                return fallback if np.isnan(tracked[0]) else (tracked[0], tracked[1])

            first, last = marks[0], marks[-1]
            for index in range(shot.start, first.frame):
                boxes[track][index] = box_around(centre(index, first.centre), first.size)
            for earlier, later in zip(marks, marks[1:]):
                arrival = tracking.arrivals.get((track, later.frame), later.centre)
                drift = (later.centre[0] - arrival[0], later.centre[1] - arrival[1])
                for index in range(earlier.frame, later.frame):
                    weight = (index - earlier.frame) / (later.frame - earlier.frame)
                    x, y = centre(index, earlier.centre)
                    size = tuple(a + weight * (b - a) for a, b in zip(earlier.size, later.size))
                    boxes[track][index] = box_around((x + weight * drift[0], y + weight * drift[1]), size)
            for index in range(last.frame, shot.end):
                boxes[track][index] = box_around(centre(index, last.centre), last.size)
    return boxes


def percent(fraction):
    return min(100, max(0, math.floor(fraction * 100 + 0.5)))


def tracked_positions(boxes, frames):
    positions = []
    for index in range(frames):
        for track in sorted(boxes):
            box = boxes[track][index]
            if not np.isnan(box[0]):
                positions.append({"frame": index, "track": track,
                                  "x": percent((box[0] + box[2]) / 2), "y": percent((box[1] + box[3]) / 2)})
    return positions


# ---------------------------------------------------------------------------------------------
# Render: pseudo-depth


class DepthPainter:
    """Draws each figure's silhouette, cut out around its box by GrabCut, as a grey level: the larger
    the figure in the picture the nearer it is taken to be and the brighter it is drawn; inside the
    silhouette the level rises towards its middle, as a rounded body would. Background stays black.

    A box rarely sits exactly on its figure (a hand-drawn mark, a tracker a little behind), so the
    cut looks a quarter of the box beyond each side: only the outer part of that margin is taken as
    certain background, and the figure is the part of the foreground that the box holds most of."""

    CUT_SIDE = 80  # GrabCut runs on the box scaled to this many pixels on its long side
    MARGIN = 0.25
    CERTAIN_BACKGROUND = 0.35  # the outer share of the margin
    MIN_FIGURE_SHARE = 0.15  # of the box; a smaller cut is no plausible figure
    NEAREST_LEVEL = 255
    FARTHEST_LEVEL = 72

    def __init__(self, width, height):
        self.width = width
        self.height = height

    def paint(self, index, frame, figures):
        """The depth picture of frame `index`; `figures` maps each track shown to its box."""
        canvas = np.zeros((self.height, self.width), np.uint8)
        for track, box in sorted(figures.items()):
            left, top = int(round(box[0] * self.width)), int(round(box[1] * self.height))
            right, bottom = int(round(box[2] * self.width)), int(round(box[3] * self.height))
            if right - left < 2 or bottom - top < 2:
                continue
            # GrabCut starts from a random draw; seeding it from the frame and track alone makes the
            # picture the same whichever thread paints it and whatever that thread painted before.
            cv2.setRNGSeed((index * 8 + track) % 2**31)
            (l, t, r, b), shade = self._shade(frame, (left, top, right, bottom), self._level(box))
            region = canvas[t:b, l:r]
            np.maximum(region, shade, out=region)
        return canvas

    def _level(self, box):
        extent = min(1.0, max(box[2] - box[0], box[3] - box[1]) / 0.9)
        return self.FARTHEST_LEVEL + (self.NEAREST_LEVEL - self.FARTHEST_LEVEL) * extent

    def _shade(self, frame, box, level):
        """The picture region the figure is drawn in and its grey levels there."""
        region, mask = self._silhouette(frame, box)
        left, top, right, bottom = region
        # The region's edge bounds the figure too, so it counts as outside when measuring the distance.
        bordered = cv2.copyMakeBorder(mask, 1, 1, 1, 1, cv2.BORDER_CONSTANT, value=0)
        distance = cv2.distanceTransform(bordered, cv2.DIST_L2, 3)[1:-1, 1:-1]
        peak = float(distance.max())
        inside = np.sqrt(distance / peak) if peak > 0 else distance
        shade = (mask * level * (0.55 + 0.45 * inside)).astype(np.float32)
        size = (right - left, bottom - top)
        return region, np.clip(cv2.resize(shade, size, interpolation=cv2.INTER_LINEAR), 0, 255).astype(np.uint8)

    def _silhouette(self, frame, box):
        """The figure's pixels as 0/1 at a small scale, with the picture region they stand for: the
        box and its margin; the box itself, whole, when there is no picture, nothing around the box
        to learn the background from, or no plausible figure."""
        left, top, right, bottom = box
        width, height = right - left, bottom - top
        scale = min(1.0, self.CUT_SIDE / max(width, height))
        whole = box, np.ones((max(2, round(height * scale)), max(2, round(width * scale))), np.uint8)
        if frame is None:
            return whole
        frame_height, frame_width = frame.shape[:2]
        mx, my = int(width * self.MARGIN) + 1, int(height * self.MARGIN) + 1
        l, t = max(0, left - mx), max(0, top - my)
        r, b = min(frame_width, right + mx), min(frame_height, bottom + my)
        small = (max(2, round((r - l) * scale)), max(2, round((b - t) * scale)))
        roi = cv2.resize(frame[t:b, l:r], small, interpolation=cv2.INTER_AREA)
        x0, y0 = round((left - l) * scale), round((top - t) * scale)
        x1, y1 = max(x0 + 1, round((right - l) * scale)), max(y0 + 1, round((bottom - t) * scale))
        labels = np.full((small[1], small[0]), cv2.GC_BGD, np.uint8)
        # Where the picture's edge cuts the margin short there is no background band: the figure may
        # run on beyond the edge.
        rx, ry = max(1, round(mx * scale * self.CERTAIN_BACKGROUND)), max(1, round(my * scale * self.CERTAIN_BACKGROUND))
        labels[0 if t == 0 else ry:small[1] if b == frame_height else small[1] - ry,
               0 if l == 0 else rx:small[0] if r == frame_width else small[0] - rx] = cv2.GC_PR_BGD
        labels[y0:y1, x0:x1] = cv2.GC_PR_FGD
        if not (labels == cv2.GC_BGD).any():
            return whole
        try:
            cv2.grabCut(roi, labels, None, np.zeros((1, 65)), np.zeros((1, 65)), 2, cv2.GC_INIT_WITH_MASK)
        except cv2.error:
            return whole
        figure = ((labels == cv2.GC_FGD) | (labels == cv2.GC_PR_FGD)).astype(np.uint8)
        count, parts = cv2.connectedComponents(figure, connectivity=8)
        if count < 2:
            return whole
        in_box = np.bincount(parts[y0:y1, x0:x1].ravel(), minlength=count)[1:]
        chosen = 1 + int(np.argmax(in_box))
        if in_box[chosen - 1] < self.MIN_FIGURE_SHARE * (y1 - y0) * (x1 - x0):
            return whole
        return (l, t, r, b), (parts == chosen).astype(np.uint8)


# ---------------------------------------------------------------------------------------------
# Render: encoding


def depth_frame_count(source_frames):
    """Frames of the 30-per-second depth reference for a clip of `source_frames` at 24."""
    if source_frames <= SHORT_CLIP_FRAMES:
        return -(-source_frames * DEPTH_FPS // SOURCE_FPS)
    return (source_frames * DEPTH_FPS + SOURCE_FPS // 2) // SOURCE_FPS


def output_copies(index, source_frames, output_frames):
    """How many output frames show source frame `index`: output frame j shows the source frame of
    its time rounded half up, so a range of source frames cut at (frame × 30 + 12) div 24 starts on
    its own first frame; the last source frame fills up to the end."""
    first = (index * DEPTH_FPS + SOURCE_FPS // 2) // SOURCE_FPS
    if index == source_frames - 1:
        return max(0, output_frames - first)
    return ((index + 1) * DEPTH_FPS + SOURCE_FPS // 2) // SOURCE_FPS - first


def scale_for_mini(width, height):
    """The picture size the cloud service accepts for this picture: unchanged when within
    409,600..=927,408 pixels at an aspect below 2.5, else scaled to about 921,600 pixels."""
    long_side, short_side = max(width, height), min(width, height)
    if 5 * short_side > 2 * long_side and 409_600 <= width * height <= 927_408:
        return width, height
    gain = math.sqrt(921_600 / (short_side * long_side))
    short_scaled = 2 * math.ceil(gain * short_side / 2)
    long_scaled = 2 * math.floor(gain * long_side / 2)
    return (short_scaled, long_scaled) if width < height else (long_scaled, short_scaled)


class DepthEncoder:
    """Feeds grey frames to one FFmpeg run that writes depth.mp4 and, when the mini size differs,
    depth-mini.mp4 as a second output; reads FFmpeg's progress to report the encoding stage."""

    def __init__(self, ffmpeg, folder, size, mini_size):
        self.depth = os.path.join(folder, "depth.mp4")
        self.mini = os.path.join(folder, "depth-mini.mp4")
        # FFmpeg writes beside the final names: what a killed worker's run leaves is never taken for
        # a reference, and the program's next start removes it.
        self._writes = [self.depth + ".tmp"]
        self._copy_mini = mini_size == size
        if not self._copy_mini:
            self._writes.append(self.mini + ".tmp")
        # x264's output depends on its thread count: a fixed one, not one per processor, keeps the
        # references the same on every machine.
        encode = ["-an", "-c:v", "libx264", "-preset", "fast", "-crf", "18", "-maxrate", "6M",
                  "-bufsize", "8M", "-pix_fmt", "yuv420p", "-threads", "4", "-movflags", "+faststart"]
        command = [ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,pipe",
                   "-f", "rawvideo", "-pix_fmt", "gray", "-s", f"{size[0]}x{size[1]}", "-framerate",
                   str(DEPTH_FPS), "-i", "pipe:0", "-map", "0:v"] + encode + ["-f", "mp4", "-y", self._writes[0]]
        if not self._copy_mini:
            command += ["-map", "0:v", "-vf", f"scale={mini_size[0]}:{mini_size[1]}"] + encode + ["-f", "mp4", "-y",
                                                                                                self._writes[1]]
        command += ["-nostats", "-progress", "pipe:1"]
        try:
            self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             stderr=sys.stderr, preexec_fn=dies_with_parent(os.getpid()))
        except OSError as e:
            print(f"worker: {ffmpeg}: {e}", file=sys.stderr)
            raise WorkerError(FFMPEG_MISSING) from e
        self.encoded = 0
        self._reader = threading.Thread(target=self._read_progress, daemon=True)
        self._reader.start()

    def _read_progress(self):
        for line in self._process.stdout:
            if line.startswith(b"frame="):
                try:
                    self.encoded = int(line[6:].strip())
                except ValueError:
                    pass

    def write(self, frame, copies):
        try:
            for _ in range(copies):
                self._process.stdin.write(frame.data)
        except (BrokenPipeError, OSError) as e:
            self.abandon()
            raise WorkerError(ENCODE_FAILED) from e

    def finish(self, records, total):
        stage = Stage(records, "encoding", total)
        try:
            self._process.stdin.close()
        except OSError:
            pass
        while True:
            try:
                status = self._process.wait(timeout=PROGRESS_POLL_SECONDS)
                break
            except subprocess.TimeoutExpired:
                stage.advance(min(self.encoded, total))
        self._reader.join()
        if status != 0:
            self.abandon()
            raise WorkerError(ENCODE_FAILED)
        try:
            if self._copy_mini:
                shutil.copyfile(self._writes[0], self.mini + ".tmp")
                os.replace(self.mini + ".tmp", self.mini)
            else:
                os.replace(self._writes[1], self.mini)
            os.replace(self._writes[0], self.depth)
        except OSError as e:
            print(f"worker: {self.depth}: {e}", file=sys.stderr)
            raise WorkerError(FILES_FAILED) from e
        stage.advance(total)

    def abandon(self):
        """Stops FFmpeg and removes what it had written, so a failed render leaves no reference
        that looks usable."""
        if self._process.poll() is None:
            self._process.kill()
            self._process.wait()
        for path in self._writes + [self.depth, self.mini]:
            remove_quietly(path)


# ---------------------------------------------------------------------------------------------
# Render


def in_order(pool, work, items, ahead):
    """Runs `work` on the items in the pool, at most `ahead` at once, and yields the results in
    the items' order; only those few items are held at a time."""
    pending = deque()
    for item in items:
        pending.append(pool.submit(work, item))
        if len(pending) >= ahead:
            yield pending.popleft().result()
    while pending:
        yield pending.popleft().result()


def render(folder, ffmpeg, records, threads):
    clip = read_clip(folder)
    frames = clip["frames"]
    records.progress("loading", 0, frames)
    source = os.path.join(folder, "source.mp4")
    shots = parse_selection(read_json(os.path.join(folder, "selection.json"), BAD_SELECTION), frames)
    capture = open_video(source)
    width = int(capture.get(cv2.CAP_PROP_FRAME_WIDTH)) or clip["width"]
    height = int(capture.get(cv2.CAP_PROP_FRAME_HEIGHT)) or clip["height"]
    capture.release()
    if not os.path.isfile(ffmpeg):
        raise WorkerError(FFMPEG_MISSING)
    records.progress("loading", frames, frames)

    with ThreadPoolExecutor(threads) as pool:
        tracking = follow(source, shots, frames, work_scale(width, height), pool, records)
        boxes = settle_boxes(shots, tracking, frames)
        write_json(os.path.join(folder, "track-positions.json"), tracked_positions(boxes, frames))

        output_frames = depth_frame_count(frames)
        painter = DepthPainter(width, height)

        def scenes():
            decoded = frames_of(source, frames)
            for index in range(frames):
                frame = next(decoded, None)
                yield index, frame, {t: boxes[t][index] for t in boxes if not math.isnan(boxes[t][index][0])}

        encoder = DepthEncoder(ffmpeg, folder, (width, height), scale_for_mini(width, height))
        try:
            stage = Stage(records, "depth", frames)
            written = 0
            for index, depth in enumerate(in_order(pool, lambda scene: painter.paint(*scene), scenes(), 2 * threads)):
                copies = min(output_copies(index, frames, depth_frame_count(frames)), output_frames - written)
                encoder.write(depth, copies)
                written += copies
                stage.advance(index + 1)
            encoder.finish(records, output_frames)
        except BaseException:
            encoder.abandon()
            raise


# ---------------------------------------------------------------------------------------------
# Entry


def thread_cap(text, default=4):
    try:
        return max(1, int(text))
    except (TypeError, ValueError):
        return default


def run(argv, records):
    if len(argv) != 5 or argv[1] not in ("analyze", "render"):
        print(f"worker: usage: worker.py analyze|render FOLDER RUNTIME FFMPEG (got {argv[1:]})", file=sys.stderr)
        raise WorkerError(UNKNOWN_MODE)
    mode, folder, _runtime, ffmpeg = argv[1:]
    if cv2 is None:
        raise WorkerError(MODEL_MISSING)
    # The worker runs its own threads, one figure or frame each; OpenCV's inner ones would only
    # contend with them.
    cv2.setNumThreads(1)
    if mode == "analyze":
        analyze(folder, records)
    else:
        threads = thread_cap(os.environ.get("OMP_NUM_THREADS"))
        render(folder, ffmpeg, records, threads)


def main(argv):
    records = Records()
    try:
        run(argv, records)
    except WorkerError as e:
        records.error(str(e))
        return 1
    except Exception:
        traceback.print_exc()
        records.error(UNEXPECTED)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

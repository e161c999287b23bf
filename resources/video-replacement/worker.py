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
from concurrent.futures import ThreadPoolExecutor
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
PROGRESS_POLL_SECONDS = 0.5
PR_SET_PDEATHSIG = 1  # from <sys/prctl.h>
M_ARENA_MAX = -8  # from <malloc.h>
# A figure's cut starts from its silhouette on the frame before within runs of this many frames.
PAINT_RUN_FRAMES = 12

LIBC = ctypes.CDLL(None, use_errno=True)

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
        self._done = 0
        self._lock = threading.Lock()
        records.progress(name, 0, total)

    def advance(self, done):
        self._total = max(self._total, done)
        if done - self._shown >= PROGRESS_EVERY_FRAMES or (done == self._total and done != self._shown):
            self._shown = done
            self._records.progress(self._name, done, self._total)

    @property
    def done(self):
        return self._done

    def add(self, count):
        """Counts `count` more frames done; for stages whose work runs on several threads."""
        with self._lock:
            self._done += count
            self.advance(self._done)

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
    prctl = LIBC.prctl  # looked up before the fork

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


def frames_of(path, limit=None):
    """Yields the frames of the video in order, one at a time, at most `limit` of them."""
    capture = open_video(path)
    try:
        count = 0
        while limit is None or count < limit:
            ok, frame = capture.read()
            if not ok:
                return
            yield frame
            count += 1
    finally:
        capture.release()


# ---------------------------------------------------------------------------------------------
# Analyze: frame count, size and shot cuts


class CutDetector:
    """Finds hard cuts: a frame whose small Lab thumbnail differs from the previous one by much
    more than the recent motion of the shot, and by a clear margin in absolute terms. A picture
    that keeps its structure while the camera pans or the light changes is the same shot: there
    the difference is measured after the previous thumbnail has been moved by the pan and given
    the new light's brightness and colour strength."""

    THUMB_WIDTH = 96
    MIN_SCORE = 12.0
    MOTION_RATIO = 3.0
    MIN_SHOT_FRAMES = 12
    MOTION_WINDOW = 12
    SAME_STRUCTURE = 0.8  # correlation of the brightness of two pictures of one scene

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
        thumb = cv2.cvtColor(small, cv2.COLOR_BGR2LAB).astype(np.float32)
        previous, self._previous = self._previous, thumb
        self._since_cut += 1
        if previous is None:
            return False
        score = self._difference(previous, thumb)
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

    def _difference(self, previous, thumb):
        plain = float(np.mean(np.abs(thumb - previous)))
        (dx, dy), _ = cv2.phaseCorrelate(previous[..., 0], thumb[..., 0])
        height, width = thumb.shape[:2]
        moved = cv2.warpAffine(previous, np.float32([[1, 0, dx], [0, 1, dy]]), (width, height),
                               flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
        # Only the part both pictures show counts.
        x0, y0 = int(math.ceil(max(0.0, dx))), int(math.ceil(max(0.0, dy)))
        x1, y1 = width - int(math.ceil(max(0.0, -dx))), height - int(math.ceil(max(0.0, -dy)))
        if x1 - x0 < width // 2 or y1 - y0 < height // 2:
            return plain
        before, after = moved[y0:y1, x0:x1].reshape(-1, 3), thumb[y0:y1, x0:x1].reshape(-1, 3)
        light_before, light_after = before[:, 0] - before[:, 0].mean(), after[:, 0] - after[:, 0].mean()
        spread = float(np.sqrt((light_before ** 2).mean() * (light_after ** 2).mean()))
        if spread < 1.0 or float((light_before * light_after).mean()) / spread < self.SAME_STRUCTURE:
            return plain
        gain = float((light_before * light_after).mean() / max(1e-6, (light_before ** 2).mean()))
        light = np.abs(light_after - gain * light_before)
        # Colour strength scales around neutral grey (128) when the light dims; its hue stays.
        tint_before, tint_after = before[:, 1:] - 128.0, after[:, 1:] - 128.0
        strength = float((tint_before * tint_after).sum() / max(1e-6, (tint_before ** 2).sum()))
        tint = np.abs(tint_after - min(2.5, max(0.4, strength)) * tint_before).sum(axis=1)
        return min(plain, float((light + tint).mean()) / 3)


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


def shrink(frame, scale):
    if scale >= 1.0:
        return frame
    height, width = frame.shape[:2]
    size = (max(1, round(width * scale)), max(1, round(height * scale)))
    return cv2.resize(frame, size, interpolation=cv2.INTER_AREA)


class FrameStore:
    """The clip at the trackers' scale, decoded once and kept as JPEG in memory, so tracks can be
    followed backwards from a mark and several times over without decoding the source again. The
    clip is decoded on a thread of its own while the tracks are followed: a frame asked for before
    it is decoded is waited for."""

    QUALITY = 92

    def __init__(self, source, frames, scale, stage):
        self._pictures = []
        self._complete = False
        self._failure = None
        self._arrived = threading.Condition()
        self._decoder = threading.Thread(target=self._decode, args=(source, frames, scale, stage), daemon=True)
        self._decoder.start()

    def _decode(self, source, frames, scale, stage):
        try:
            for frame in frames_of(source, frames):
                ok, data = cv2.imencode(".jpg", shrink(frame, scale), [cv2.IMWRITE_JPEG_QUALITY, self.QUALITY])
                with self._arrived:
                    self._pictures.append(data if ok else None)
                    self._arrived.notify_all()
                stage.add(1)
        except BaseException as e:  # handed to whoever asks for a frame
            self._failure = e
        finally:
            with self._arrived:
                self._complete = True
                self._arrived.notify_all()

    def __len__(self):
        """The frames decoded, once all are; the decoding's failure, if any, is raised here too."""
        self._decoder.join()
        if self._failure is not None:
            raise self._failure
        return len(self._pictures)

    def __getitem__(self, index):
        with self._arrived:
            self._arrived.wait_for(lambda: self._complete or index < len(self._pictures))
            if self._failure is not None:
                raise self._failure
            data = self._pictures[index] if index < len(self._pictures) else None
        return None if data is None else cv2.imdecode(data, cv2.IMREAD_COLOR)


DARK_VALUE = 24  # below this brightness a pixel's hue is noise
DARK_HUE = 182  # past the real hues (0..179)
# Hue bins of 6 degrees: 30 of real hues and one of darkness.
COLOUR_BINS = [31, 32]
COLOUR_RANGES = [0, 186, 0, 256]


def hue_saturation(picture):
    """The picture in hue and saturation, where near-black pixels have a hue of their own: dark
    clothes are what most tells many real people from the street around them, and without them a
    dark figure's colours would be mostly the background showing through its box."""
    hsv = cv2.cvtColor(picture, cv2.COLOR_BGR2HSV)
    dark = hsv[..., 2] < DARK_VALUE
    hsv[..., 0][dark] = DARK_HUE
    hsv[..., 1][dark] = 0
    return hsv


def colour_histogram(hsv, rect=None, mask=None):
    """Normalised hue-saturation histogram of the picture, or of the rectangle (left, top, width,
    height) of it, with an optional 0/255 mask over what it covers."""
    if rect is not None:
        x, y, w, h = rect
        hsv = hsv[y:y + h, x:x + w]
    histogram = cv2.calcHist([hsv], [0, 1], mask, COLOUR_BINS, COLOUR_RANGES)
    total = float(histogram.sum())
    return histogram / total if total > 0 else histogram


def body_prior(width, height):
    """A person's outline in a box of this size, 0/1: a head over an upright body."""
    shape = np.zeros((max(2, height), max(2, width)), np.uint8)
    cx = width // 2
    cv2.ellipse(shape, (cx, int(0.1 * height)), (max(1, int(0.14 * width)), max(1, int(0.09 * height))), 0, 0, 360, 1, -1)
    cv2.ellipse(shape, (cx, int(0.55 * height)), (max(1, int(0.4 * width)), max(1, int(0.42 * height))), 0, 0, 360, 1, -1)
    return shape


def clamp_rect(rect, width, height):
    x, y, w, h = (int(round(v)) for v in rect)
    w, h = max(4, min(w, width)), max(4, min(h, height))
    return min(max(0, x), width - w), min(max(0, y), height - h), w, h


def rect_iou(a, b):
    w = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    h = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    if w <= 0 or h <= 0:
        return 0.0
    return w * h / (a[2] * a[3] + b[2] * b[3] - w * h)


class Appearance:
    """What the marked person looks like against the rest of the picture and the other marked
    people: each pixel's likelihood of belonging to this person, from colour. The mean likelihood
    inside a box, against the marked box's own, is the confidence that the box holds the person."""

    def __init__(self, own, around, others):
        rival = around + sum(others) * 2.0 if others else around
        self._ratio = (own / (own + rival + 1e-6) * 255).astype(np.float32)
        self.reference = 1.0

    def likelihood(self, hsv):
        return cv2.calcBackProject([hsv], [0, 1], self._ratio, COLOUR_RANGES, 1).astype(np.float32)

    @staticmethod
    def inner(rect):
        """The middle of a box, where the body is and the background is not."""
        x, y, w, h = rect
        return x + w * 0.3, y + h * 0.12, w * 0.4, h * 0.7

    def score(self, likelihood, rect):
        x, y, w, h = clamp_rect(self.inner(rect), likelihood.shape[1], likelihood.shape[0])
        return float(likelihood[y:y + h, x:x + w].mean()) / self.reference

    def extent(self, likelihood, rect):
        """The height of the figure's likely pixels around the box: the parts of them that reach
        into the box's middle, over a region beyond the box for a figure that has grown."""
        height, width = likelihood.shape
        x, y, w, h = rect
        l, t = max(0, int(x - 0.25 * w)), max(0, int(y - 0.3 * h))
        r, b = min(width, int(x + 1.25 * w)), min(height, int(y + 1.3 * h))
        likely = (likelihood[t:b, l:r] >= 0.65 * self.reference).astype(np.uint8)
        side = max(3, int(w / 8) | 1)
        likely = cv2.morphologyEx(likely, cv2.MORPH_CLOSE, np.ones((side, side), np.uint8))
        _, parts, stats, _ = cv2.connectedComponentsWithStats(likely, connectivity=8)
        ix, iy, iw, ih = (int(v) for v in self.inner(rect))
        touching = np.unique(parts[max(0, iy - t):iy - t + ih, max(0, ix - l):ix - l + iw])
        touching = touching[touching > 0]
        if not len(touching):
            return None
        top, bottom = stats[touching, cv2.CC_STAT_TOP].min(), (stats[touching, cv2.CC_STAT_TOP]
                                                               + stats[touching, cv2.CC_STAT_HEIGHT]).max()
        # Likely pixels running on out of the region are the background's, not the figure's.
        if (top == 0 and t > 0) or (bottom == b - t and b < height):
            return None
        return float(bottom - top)

    def search(self, likelihood, size, near, reach):
        """The best box of `size` (width, height) for this person, and its confidence: within
        `reach` box widths of the centre `near` when given, else anywhere."""
        height, width = likelihood.shape
        _, _, iw, ih = self.inner((0, 0) + size)
        iw, ih = max(2, int(iw)), max(2, int(ih))
        means = cv2.boxFilter(likelihood, -1, (iw, ih), normalize=True, borderType=cv2.BORDER_CONSTANT)
        if near is not None:
            window = np.zeros_like(means)
            rx, ry = int(reach * size[0]), int(reach * size[1] * 0.5)
            cx, cy = int(near[0]), int(near[1])
            window[max(0, cy - ry):cy + ry + 1, max(0, cx - rx):cx + rx + 1] = 1
            means = means * window
        _, best, _, peak = cv2.minMaxLoc(means)
        # A figure of one colour gives a plateau of equal means: its middle is the figure's.
        plateau = (means >= 0.95 * best).astype(np.uint8) if best > 0 else None
        if plateau is not None:
            _, parts, _, centres = cv2.connectedComponentsWithStats(plateau, connectivity=8)
            peak = centres[parts[peak[1], peak[0]]]
        bx, by = peak
        # The inner box is centred at 0.5 of the width and 0.47 of the height of the whole one.
        rect = clamp_rect((bx - size[0] * 0.5, by - size[1] * 0.47, size[0], size[1]), width, height)
        return rect, best / self.reference


@dataclass
class Follow:
    """One track's state while a shot is followed in one direction."""

    appearance: Appearance
    tracker: object = None
    rect: tuple = None  # where it was last seen, in work pixels
    lost_for: int = 0
    extent: float = None  # height of the figure's likely pixels for a box height of 1
    size: tuple = None  # the box's width and height, unrounded, so slow growth adds up


class ShotFollower:
    """Follows the marked people of one shot, all together frame by frame, so two of them are
    never taken to be the same figure: where two boxes come to cover each other the less confident
    one is let go. A track that is not confident enough has no box on that frame; it is looked for
    again near where it was last seen, then across the picture, and picked up where it shows."""

    KEEP = 0.65  # confidence a followed box must keep
    FIND_NEAR = 0.7  # confidence a box found near the last position needs
    FIND_ANYWHERE = 0.8
    SAME_FIGURE = 0.45  # box overlap at which two tracks are on the same figure
    ALIKE = 0.3  # colour distance below which two marks are taken for the same figure
    GROWTH = 0.04  # largest change of a box's size from one frame to the next

    def __init__(self, store, shot, width, height, pool):
        self._store = store
        self._pool = pool
        self._shot = shot
        self._size = (width, height)
        self.boxes = {t: {} for t in shot.tracks}  # track -> frame -> ((l, t, r, b) fractions, confidence)
        self._apart = set()  # pairs of tracks on different figures
        self._appearances = self._learn()
        # Each pass's boxes: track -> frame -> ((l, t, r, b) fractions, confidence)
        self._forwards = {t: {} for t in self._appearances}
        self._backwards = {t: {} for t in self._appearances}

    def _rect(self, box):
        width, height = self._size
        return clamp_rect((box[0] * width, box[1] * height, (box[2] - box[0]) * width, (box[3] - box[1]) * height),
                          width, height)

    def _fractions(self, rect):
        width, height = self._size
        x, y, w, h = rect
        return (x / width, y / height, (x + w) / width, (y + h) / height)

    def _learn(self):
        """Each track's colours at its first mark in the shot, against that picture and the other
        tracks' marks. Tracks whose marks look alike (the same figure marked twice, or people too
        alike to tell apart by colour) are not kept apart."""
        own, around, colours = {}, {}, {}
        for track, marks in self._shot.tracks.items():
            picture = self._store[marks[0].frame]
            if picture is None:
                continue
            hsv = colours[track] = hue_saturation(picture)
            rect = self._rect(marks[0].box)
            x, y, w, h = rect
            own[track] = colour_histogram(hsv, rect, body_prior(w, h) * 255)
            outside = np.full(hsv.shape[:2], 255, np.uint8)
            outside[y:y + h, x:x + w] = 0
            around[track] = colour_histogram(hsv, mask=outside)
        self._apart = {(a, b) for a in own for b in own
                       if a != b and cv2.compareHist(own[a], own[b], cv2.HISTCMP_BHATTACHARYYA) > self.ALIKE}
        appearances = {}
        for track in own:
            rivals = [own[t] for t in own if (track, t) in self._apart]
            appearance = Appearance(own[track], around[track], rivals)
            appearance.reference = max(1.0, appearance.score(appearance.likelihood(colours[track]),
                                                             self._rect(self._shot.tracks[track][0].box)))
            appearances[track] = appearance
        return appearances

    def stretches(self):
        """The stretches of the shot to follow, as (frames in order, each track's first frame,
        where the boxes go): forwards through the shot from each track's first mark, backwards
        from its last. A pass starts afresh at every mark, so from a frame where every track under
        way is marked it owes nothing to the frames before: there it is cut, and the stretches
        are followed side by side."""
        shot = self._shot
        tracks = {t: marks for t, marks in shot.tracks.items() if t in self._appearances}
        if not tracks:
            return []
        firsts = {t: marks[0].frame for t, marks in tracks.items()}
        work = self._split(range(min(firsts.values()), shot.end), firsts, self._forwards)
        lasts = {t: marks[-1].frame for t, marks in tracks.items() if marks[-1].frame > shot.start}
        if lasts:
            work += self._split(range(max(lasts.values()), shot.start - 1, -1), lasts, self._backwards)
        return work

    def _split(self, order, starts, into):
        marked = {(t, m.frame) for t, marks in self._shot.tracks.items() for m in marks}
        forwards = order.step > 0

        def fresh(index):
            return all((t, index) in marked for t in starts if (index >= starts[t] if forwards else index <= starts[t]))

        cuts = [i for i, index in enumerate(order) if fresh(index)]
        bounds = cuts + [len(order)]
        return [(order[a:b], starts, into) for a, b in zip(bounds, bounds[1:])]

    def blend(self):
        """Between two marks the two passes are blended, each weighing the more the nearer its
        mark, so the path runs from one mark to the next."""
        shot = self._shot
        for track, marks in shot.tracks.items():
            if track not in self._appearances:
                continue
            frames = [m.frame for m in marks]
            forwards, backwards = self._forwards[track], self._backwards[track]
            for index in range(shot.start, shot.end):
                ahead, behind = forwards.get(index), backwards.get(index)
                after = [f for f in frames if f >= index]
                before = [f for f in frames if f <= index]
                if index < frames[0] or not after:
                    found = behind if index < frames[0] else ahead
                elif ahead is None or behind is None:
                    found = ahead or behind
                else:
                    weight = (index - before[-1]) / max(1, after[0] - before[-1])
                    box = tuple((1 - weight) * a + weight * b for a, b in zip(ahead[0], behind[0]))
                    found = (box, min(ahead[1], behind[1]))
                if found is not None:
                    self.boxes[track][index] = found

    def follow_stretch(self, order, starts, into, stage):
        """Tracks step side by side, each seeing where the others were on the frame before, so
        the result does not depend on which thread steps which track."""
        marks = {(t, m.frame): m for t, ms in self._shot.tracks.items() for m in ms}
        forwards = order.step > 0
        follows, before = {}, {}
        for index in order:
            picture = self._store[index]
            stage.add(1)
            if picture is None:
                continue
            hsv = hue_saturation(picture)
            seen, stepping = {}, []
            for track in sorted(starts):
                started = index >= starts[track] if forwards else index <= starts[track]
                if not started:
                    continue
                mark = marks.get((track, index))
                if mark is not None:
                    follow = follows[track] = Follow(self._appearances[track])
                    self._start(follow, picture, self._rect(mark.box))
                    extent = follow.appearance.extent(follow.appearance.likelihood(hsv), follow.rect)
                    follow.extent = extent / follow.rect[3] if extent else None
                    seen[track] = (follow.rect, 10.0)  # a mark is certain
                else:
                    stepping.append(track)
            around = {**before, **seen}

            def step(track):
                held = {t: around[t] for t in around if (track, t) in self._apart}
                return self._step(follows[track], picture, hsv, held)

            for track, found in zip(stepping, self._pool.map(step, stepping)):
                if found is not None:
                    seen[track] = found
            self._settle(index, follows, seen, into)
            before = seen

    def _start(self, follow, picture, rect):
        # The tracker's own colour segmentation of the box costs as much as the rest of its step,
        # and the box's colours are weighed here anyway; its size is set here too, so few scales
        # do. Fewer solver rounds cost nothing in accuracy on the bench's clips.
        params = cv2.TrackerCSRT_Params()
        params.use_segmentation = False
        params.number_of_scales = 9
        params.admm_iterations = 2
        follow.tracker = cv2.TrackerCSRT_create(params)
        try:
            follow.tracker.init(picture, rect)
        except cv2.error as e:
            print(f"worker: tracker not started: {e}", file=sys.stderr)
            follow.tracker = None
        follow.rect, follow.size, follow.lost_for = rect, rect[2:], 0

    def _step(self, follow, picture, hsv, held=None):
        """The track's box and confidence on this picture, or None where it is not seen."""
        plain = follow.appearance.likelihood(hsv)
        likelihood = plain.copy() if held else plain
        # A figure another track holds is not this one. Its figure is the middle of its box: the
        # rest of a loose box may hold a person standing beside it.
        for rect, _ in (held or {}).values():
            x, y, w, h = (int(v) for v in Appearance.inner(rect))
            likelihood[y:y + h, x:x + w] *= 0.25
        if follow.tracker is not None and follow.lost_for == 0:
            try:
                ok, rect = follow.tracker.update(picture)
            except cv2.error:
                ok = False
            if ok:
                rect = self._sized(follow, plain, rect, picture.shape)
                confidence = follow.appearance.score(likelihood, rect)
                if confidence >= self.KEEP:
                    follow.rect = rect
                    return rect, confidence
        follow.lost_for += 1
        size = follow.size
        centre = (follow.rect[0] + follow.rect[2] / 2, follow.rect[1] + follow.rect[3] / 2)
        rect, confidence = follow.appearance.search(likelihood, size, centre, 1.0 + follow.lost_for / 8)
        if confidence < self.FIND_NEAR:
            rect, confidence = follow.appearance.search(likelihood, size, None, 0)
            if confidence < self.FIND_ANYWHERE:
                return None
        follow.rect = rect
        # A figure coming in at the side or out from behind another is shown, but followed only
        # once it is wholly in sight: a tracker started on half a figure would hold on to the part
        # of the picture beside it.
        in_sight = rect[0] > 0 and rect[0] + rect[2] < picture.shape[1]
        if in_sight and not any(rect_iou(rect, other) > 0 for other, _ in (held or {}).values()):
            self._start(follow, picture, rect)
        return rect, confidence

    def _sized(self, follow, likelihood, tracked, shape):
        """The tracker's centre with the size the figure's likely pixels show, which follows a
        figure walking towards the camera or away; a few per cent a frame at most."""
        w, h = follow.size
        extent = follow.appearance.extent(likelihood, (tracked[0] + tracked[2] / 2 - w / 2,
                                                       tracked[1] + tracked[3] / 2 - h / 2, w, h))
        if follow.extent and extent:
            wanted = extent / follow.extent
            grown = min(1.0 + self.GROWTH, max(1.0 - self.GROWTH, 1.0 + 0.4 * (wanted / h - 1.0)))
            w, h = w * grown, h * grown
        follow.size = (w, h)
        cx, cy = tracked[0] + tracked[2] / 2, tracked[1] + tracked[3] / 2
        return clamp_rect((cx - w / 2, cy - h / 2, w, h), shape[1], shape[0])

    def _settle(self, index, follows, seen, into):
        """Keeps each figure to one track: of two boxes on the same figure the less confident goes,
        and its track is looked for afresh."""
        for a in sorted(seen):
            for b in sorted(seen):
                if (a, b) in self._apart and a < b and a in seen and b in seen \
                        and rect_iou(seen[a][0], seen[b][0]) >= self.SAME_FIGURE:
                    loser = a if seen[a][1] < seen[b][1] else b
                    del seen[loser]
                    follows[loser].lost_for = max(1, follows[loser].lost_for)
        for track, (rect, confidence) in seen.items():
            into[track][index] = (self._fractions(rect), confidence)


def follow(store, shots, frames, width, height, stage, threads):
    """The box of every marked figure on every frame where it is seen, as fractions, NaN elsewhere.
    The stretches of all shots are followed side by side on `threads` threads, and the tracks of
    each stretch are stepped on as many more; only the latter do heavy work."""
    tracks = sorted({t for shot in shots for t in shot.tracks})
    boxes = {t: np.full((frames, 4), np.nan) for t in tracks}
    followers = []
    with ThreadPoolExecutor(threads) as steps, ThreadPoolExecutor(threads) as stretches:
        running = []
        for shot in shots:
            if shot.tracks:
                follower = ShotFollower(store, shot, width, height, steps)
                followers.append(follower)
                running += [stretches.submit(follower.follow_stretch, *work, stage) for work in follower.stretches()]
        for job in running:
            job.result()
    for follower in followers:
        follower.blend()
        for track, found in follower.boxes.items():
            for index, (box, _) in found.items():
                boxes[track][index] = box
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


@dataclass
class Cutout:
    """What painting one figure on one frame needs of the picture: small, so many frames of it can
    wait to be painted."""

    box: tuple  # left, top, right, bottom in pixels
    level: float  # the figure's grey level
    region: tuple = None  # the box with its margin, within the picture
    roi: object = None  # the picture in `region`, at the cut's scale; None without a picture
    inner: tuple = None  # the box in `roi`
    band: tuple = None  # top, bottom, left, right bounds of the uncertain part of `roi`


class DepthPainter:
    """Draws each figure's silhouette, cut out around its box by GrabCut, as a grey level: the larger
    the figure in the picture the nearer it is taken to be and the brighter it is drawn; inside the
    silhouette the level rises towards its middle, as a rounded body would. Background stays black.

    A box rarely sits exactly on its figure (a hand-drawn mark, a tracker a little behind), so the
    cut looks a quarter of the box beyond each side: only the outer part of that margin is taken as
    certain background. The cut starts from the figure's silhouette on the previous frame, moved
    with its box, or from a body's outline; where it finds no plausible figure that outline is
    drawn, softened, instead. One painter paints a run of frames in order; runs are painted side
    by side, each by a painter of its own that starts from outlines."""

    CUT_SIDE = 120  # GrabCut runs on the box scaled to this many pixels on its long side
    MARGIN = 0.25
    CERTAIN_BACKGROUND = 0.35  # the outer share of the margin
    MIN_FIGURE_SHARE = 0.15  # of the box; a smaller cut is no plausible figure
    MAX_FIGURE_SHARE = 0.9  # a cut filling its box has found the background, not a figure
    ITERATIONS = 2  # from a body's outline; one more refines the previous frame's silhouette
    NEAREST_LEVEL = 255
    FARTHEST_LEVEL = 72

    def __init__(self, width, height):
        self.width = width
        self.height = height
        # track -> its silhouette in its box on the frame before (None where the cut failed) and
        # GrabCut's colour models there; absent where the track was not cut
        self._previous = {}

    def paint(self, index, frame, figures):
        """The depth picture of frame `index`; `figures` maps each track shown to its box."""
        return self.compose(self.shades(index, self.cutouts(frame, figures)))

    def cutouts(self, frame, figures):
        """Track -> its cutout on this picture, for the figures shown large enough to cut."""
        found = {}
        for track, box in sorted(figures.items()):
            left, top = int(round(box[0] * self.width)), int(round(box[1] * self.height))
            right, bottom = int(round(box[2] * self.width)), int(round(box[3] * self.height))
            if right - left >= 2 and bottom - top >= 2:
                found[track] = self._cutout(frame, (left, top, right, bottom), self._level(box))
        return found

    def shades(self, index, cutouts):
        """The figures of frame `index` as (picture region, grey levels there). Tracks not shown
        forget their silhouette."""
        for track in list(self._previous):
            if track not in cutouts:
                del self._previous[track]
        found = []
        for track, cutout in sorted(cutouts.items()):
            # GrabCut starts from a random draw of the thread that runs it: seeded there, from the
            # frame and track alone.
            cv2.setRNGSeed((index * 8 + track) % 2**31)
            found.append(self._shade(track, cutout))
        return found

    def compose(self, shades):
        canvas = np.zeros((self.height, self.width), np.uint8)
        for (l, t, r, b), shade in shades:
            region = canvas[t:b, l:r]
            np.maximum(region, shade, out=region)
        return canvas

    def _level(self, box):
        extent = min(1.0, max(box[2] - box[0], box[3] - box[1]) / 0.9)
        return self.FARTHEST_LEVEL + (self.NEAREST_LEVEL - self.FARTHEST_LEVEL) * extent

    def _cutout(self, frame, box, level):
        left, top, right, bottom = box
        width, height = right - left, bottom - top
        if frame is None:
            return Cutout(box, level)
        scale = min(1.0, self.CUT_SIDE / max(width, height))
        frame_height, frame_width = frame.shape[:2]
        mx, my = int(width * self.MARGIN) + 1, int(height * self.MARGIN) + 1
        l, t = max(0, left - mx), max(0, top - my)
        r, b = min(frame_width, right + mx), min(frame_height, bottom + my)
        small = (max(2, round((r - l) * scale)), max(2, round((b - t) * scale)))
        roi = cv2.resize(frame[t:b, l:r], small, interpolation=cv2.INTER_AREA)
        x0, y0 = round((left - l) * scale), round((top - t) * scale)
        x1, y1 = max(x0 + 1, round((right - l) * scale)), max(y0 + 1, round((bottom - t) * scale))
        # Where the picture's edge cuts the margin short there is no background band: the figure may
        # run on beyond the edge.
        rx, ry = max(1, round(mx * scale * self.CERTAIN_BACKGROUND)), max(1, round(my * scale * self.CERTAIN_BACKGROUND))
        band = (0 if t == 0 else ry, small[1] if b == frame_height else small[1] - ry,
                0 if l == 0 else rx, small[0] if r == frame_width else small[0] - rx)
        return Cutout(box, level, (l, t, r, b), roi, (x0, y0, x1, y1), band)

    def _shade(self, track, cutout):
        """The picture region the figure is drawn in and its grey levels there."""
        region, mask, soft = self._silhouette(track, cutout)
        left, top, right, bottom = region
        # The region's edge bounds the figure too, so it counts as outside when measuring the distance.
        bordered = cv2.copyMakeBorder(mask, 1, 1, 1, 1, cv2.BORDER_CONSTANT, value=0)
        distance = cv2.distanceTransform(bordered, cv2.DIST_L2, 3)[1:-1, 1:-1]
        peak = float(distance.max())
        inside = np.sqrt(distance / peak) if peak > 0 else distance
        shade = (mask * cutout.level * (0.55 + 0.45 * inside)).astype(np.float32)
        if soft:
            # An outline guessed, not cut out: its edge fades rather than claiming a sharp contour.
            shade = cv2.GaussianBlur(shade, (0, 0), max(1.0, 0.04 * max(shade.shape)))
        size = (right - left, bottom - top)
        return region, np.clip(cv2.resize(shade, size, interpolation=cv2.INTER_LINEAR), 0, 255).astype(np.uint8)

    def _silhouette(self, track, cutout):
        """The figure's pixels as 0/1 at the cut's scale, the picture region they stand for, and
        whether they are the body outline standing in for a cut that failed."""
        left, top, right, bottom = cutout.box
        width, height = right - left, bottom - top
        scale = min(1.0, self.CUT_SIDE / max(width, height))
        outline = cutout.box, body_prior(max(2, round(width * scale)), max(2, round(height * scale))), True
        if cutout.roi is None:
            self._previous.pop(track, None)
            return outline
        roi, (x0, y0, x1, y1), (bt, bb, bl, br) = cutout.roi, cutout.inner, cutout.band
        labels = np.full(roi.shape[:2], cv2.GC_BGD, np.uint8)
        labels[bt:bb, bl:br] = cv2.GC_PR_BGD
        if not (labels == cv2.GC_BGD).any():
            self._previous.pop(track, None)
            return outline
        silhouette, models = self._previous.pop(track, (None, None))
        seed = body_prior(x1 - x0, y1 - y0) if silhouette is None else cv2.resize(
            silhouette, (x1 - x0, y1 - y0), interpolation=cv2.INTER_NEAREST)
        inside = labels[y0:y1, x0:x1]
        inside[seed > 0] = cv2.GC_PR_FGD
        iterations = self.ITERATIONS if silhouette is None else 1
        try:
            if models is None:
                models = np.zeros((1, 65)), np.zeros((1, 65))
                cv2.grabCut(roi, labels, None, *models, iterations, cv2.GC_INIT_WITH_MASK)
            else:
                # The colour models of the frame before are a better start than a fresh clustering,
                # and far cheaper: the clustering costs twice what an iteration does.
                cv2.grabCut(roi, labels, None, *models, iterations, cv2.GC_EVAL)
        except cv2.error:
            return outline
        figure = ((labels == cv2.GC_FGD) | (labels == cv2.GC_PR_FGD)).astype(np.uint8)
        count, parts = cv2.connectedComponents(figure, connectivity=8)
        in_box = np.bincount(parts[y0:y1, x0:x1].ravel(), minlength=max(2, count))[1:]
        chosen = 1 + int(np.argmax(in_box)) if count >= 2 else 0
        share = in_box[chosen - 1] / ((y1 - y0) * (x1 - x0)) if chosen else 0.0
        if not self.MIN_FIGURE_SHARE <= share <= self.MAX_FIGURE_SHARE:
            # The models still tell the figure's colours from the background's.
            self._previous[track] = None, models
            return outline
        silhouette = (parts == chosen).astype(np.uint8)
        self._previous[track] = silhouette[y0:y1, x0:x1].copy(), models
        return cutout.region, silhouette, False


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
        # references the same on every machine. A depth picture changes little from frame to frame,
        # so a short look-ahead costs nothing in size, and it holds a third of the frames.
        encode = ["-an", "-c:v", "libx264", "-preset", "fast", "-crf", "18", "-maxrate", "6M", "-bufsize", "8M",
                  "-pix_fmt", "yuv420p", "-threads", "4", "-rc-lookahead", "10", "-movflags", "+faststart"]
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


def painted(pool, source, frames, boxes, size, threads):
    """The depth pictures of the clip, in order. The source is decoded once, here, keeping only
    the figures' cutouts of each frame; runs of frames are painted side by side on the pool, each by
    a painter of its own. The runs are cut at fixed frames, so where they are painted cannot show."""

    def runs():
        decoded = frames_of(source, frames)
        for first in range(0, frames, PAINT_RUN_FRAMES):
            painter = DepthPainter(*size)
            run = []
            for index in range(first, min(frames, first + PAINT_RUN_FRAMES)):
                frame = next(decoded, None)
                figures = {t: boxes[t][index] for t in boxes if not math.isnan(boxes[t][index][0])}
                run.append((index, painter.cutouts(frame, figures)))
            yield painter, run

    def paint(work):
        painter, run = work
        return painter, [painter.shades(index, cutouts) for index, cutouts in run]

    for painter, run in in_order(pool, paint, runs(), threads + 1):
        for shades in run:
            yield painter.compose(shades)


def render(folder, ffmpeg, records, threads):
    """Decodes the clip twice: once, small, to follow the figures, once to paint them. The work is
    split over `threads` threads only where the split cannot show (OpenCV's own threads are off),
    which makes the outputs the same bytes on every run and every machine."""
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

    stage = Stage(records, "tracking", 2 * frames)
    scale = work_scale(width, height)
    store = FrameStore(source, frames, scale, stage)
    small = (max(1, round(width * scale)), max(1, round(height * scale))) if scale < 1.0 else (width, height)
    boxes = follow(store, shots, frames, small[0], small[1], stage, threads)
    len(store)  # the decoding's end, or its failure
    del store
    LIBC.malloc_trim(0)  # the decoder's and the trackers' memory, before painting needs its own
    stage.finish(max(2 * frames, stage.done))
    write_json(os.path.join(folder, "track-positions.json"), tracked_positions(boxes, frames))

    output_frames = depth_frame_count(frames)
    encoder = DepthEncoder(ffmpeg, folder, (width, height), scale_for_mini(width, height))
    try:
        stage = Stage(records, "depth", frames)
        written = 0
        with ThreadPoolExecutor(threads) as pool:
            for index, depth in enumerate(painted(pool, source, frames, boxes, (width, height), threads)):
                copies = min(output_copies(index, frames, output_frames), output_frames - written)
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
    # The worker splits its work itself, in ways that cannot show in the outputs; how OpenCV would
    # split it could.
    cv2.setNumThreads(1)
    if mode == "analyze":
        analyze(folder, records)
    else:
        threads = thread_cap(os.environ.get("OMP_NUM_THREADS"))
        # A heap per working thread, not glibc's eight per processor: what the worker's many
        # threads free goes back to heaps that are used again, and is not held until it ends.
        LIBC.mallopt(M_ARENA_MAX, threads)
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

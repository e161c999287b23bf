"""Clips with known answers for the local model's accuracy bench: textured walking figures drawn
over real photographs (Debian's opencv-doc), each frame's truth kept beside it: every figure's
box and the pixels of it that are visible."""

import dataclasses
import math
import os
import subprocess

import cv2
import numpy as np

import pedestrian_clip

PHOTOS = "/usr/share/doc/opencv-doc/examples/data"
FFMPEG = "/usr/bin/ffmpeg"
FPS = 24
# Below this share of its pixels in sight a figure is not scored; below the second it is absent
# and must get no box.
SCORED_SHARE = 0.3
ABSENT_SHARE = 0.02


def photo(name):
    picture = cv2.imread(os.path.join(PHOTOS, name), cv2.IMREAD_COLOR)
    if picture is None:
        raise SystemExit(f"{name} missing from {PHOTOS}: install opencv-doc (scripts/bootstrap)")
    return picture


def person_mask(height):
    """A standing person of `height` pixels at phase 0 of its stride, as a function of the phase:
    head, torso, arms and two swinging legs."""

    def draw(phase):
        h = height
        w = max(8, int(0.5 * h))
        mask = np.zeros((h, w), np.uint8)
        cx = w // 2
        cv2.circle(mask, (cx, int(0.09 * h)), max(2, int(0.085 * h)), 1, -1)
        cv2.ellipse(mask, (cx, int(0.36 * h)), (max(2, int(0.14 * h)), max(2, int(0.2 * h))), 0, 0, 360, 1, -1)
        swing = math.sin(phase)
        thick = max(2, int(0.07 * h))
        for side in (-1, 1):
            hand = (cx + side * int(0.2 * h) + int(side * swing * 0.03 * h), int(0.55 * h))
            cv2.line(mask, (cx + side * int(0.12 * h), int(0.22 * h)), hand, 1, max(2, int(0.05 * h)))
            foot = (cx + side * int(0.04 * h) + int(side * swing * 0.13 * h), h - thick // 2 - 1)
            cv2.line(mask, (cx + side * int(0.06 * h), int(0.55 * h)), foot, 1, thick)
        return mask

    return draw


def pillar_mask(height, share):
    solid = np.ones((height, max(2, int(share * height))), np.uint8)
    return lambda phase: solid


@dataclasses.dataclass
class Walker:
    """A figure whose feet stand at (x(n), y(n)) with height h(n) on frame n of its scene; drawn
    nearer (over the others) the larger `depth` is; None from path means out of the scene."""

    texture: str
    path: callable  # n -> (x of the centre, y of the feet, height) in pixels, or None
    depth: int = 0
    tint: tuple = (1.0, 1.0, 1.0)
    width_share: float = 0.0  # a standing pillar of this share of its height instead of a person

    def texture_image(self):
        picture = photo(self.texture).astype(np.float32) * np.array(self.tint, np.float32)
        return np.clip(picture, 0, 255).astype(np.uint8)


@dataclasses.dataclass
class Scene:
    frames: int
    background: str
    walkers: list
    pan: callable = lambda n: (0, 0)  # camera offset in pixels of the background
    light: callable = lambda n: 1.0


@dataclasses.dataclass
class Truth:
    box: tuple  # left, top, right, bottom in pixels of the whole figure, clipped to the picture
    share: float  # visible share of the figure's pixels
    mask: np.ndarray = None  # visible pixels of the figure, bool, in picture size; None when marked by hand

    @property
    def scored(self):
        return self.share >= SCORED_SHARE

    @property
    def absent(self):
        return self.share < ABSENT_SHARE


def draw_frame(scene, n, width, height, background, textures, cache):
    """The picture of frame n and the truths of its figures (None for a figure out of the scene)."""
    dx, dy = scene.pan(n)
    frame = background[dy:dy + height, dx:dx + width].copy()
    covered = np.zeros((height, width), bool)
    truths = [None] * len(scene.walkers)
    for index in sorted(range(len(scene.walkers)), key=lambda i: -scene.walkers[i].depth):
        walker = scene.walkers[index]
        where = walker.path(n)
        if where is None:
            truths[index] = Truth((0, 0, 0, 0), 0.0, np.zeros((height, width), bool))
            continue
        x, feet, tall = where
        tall = int(tall)
        draw = cache.setdefault((index, tall), pillar_mask(tall, walker.width_share) if walker.width_share
                                else person_mask(tall))
        small = draw(n * 0.45).astype(bool)
        h, w = small.shape
        left, top = int(x) - w // 2, int(feet) - h
        full = np.zeros((height, width), bool)
        l, t, r, b = max(0, left), max(0, top), min(width, left + w), min(height, top + h)
        if r > l and b > t:
            full[t:b, l:r] = small[t - top:b - top, l - left:r - left]
        visible = full & ~covered
        total = max(1, int(small.sum()))
        ys, xs = np.nonzero(full)
        box = (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1) if len(xs) else (0, 0, 0, 0)
        truths[index] = Truth(box, float(visible.sum()) / total, visible)
        if visible.any():
            texture = cv2.resize(textures[index], (w, h), interpolation=cv2.INTER_AREA)
            patch = np.zeros_like(frame)
            patch[t:b, l:r] = texture[t - top:b - top, l - left:r - left]
            frame[visible] = patch[visible]
        covered |= full
    frame = np.clip(frame.astype(np.float32) * scene.light(n), 0, 255).astype(np.uint8)
    return frame, truths


def make_clip(path, width, height, scenes, seed=5):
    """Writes the scenes as a 24 fps H.264 clip with a little camera grain; answers the truths per
    frame, one list of people per frame (the people of all scenes, None where not in the scene) and
    the frames where scenes begin."""
    people = sum(len(s.walkers) for s in scenes)
    rng = np.random.default_rng(seed)
    encoder = subprocess.Popen([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                "bgr24", "-s", f"{width}x{height}", "-r", str(FPS), "-i", "pipe:0", "-c:v", "libx264",
                                "-threads", "4", "-preset", "ultrafast", "-crf", "16", "-pix_fmt", "yuv420p", path],
                               stdin=subprocess.PIPE)
    truths, starts, offset = [], [], 0
    for scene in scenes:
        starts.append(len(truths))
        reach = [scene.pan(n) for n in range(scene.frames)]
        need = (width + max(p[0] for p in reach), height + max(p[1] for p in reach))
        source = photo(scene.background)
        gain = max(need[0] / source.shape[1], need[1] / source.shape[0])
        background = cv2.resize(source, (math.ceil(source.shape[1] * gain), math.ceil(source.shape[0] * gain)),
                                interpolation=cv2.INTER_CUBIC)
        textures = [w.texture_image() for w in scene.walkers]
        cache = {}
        for n in range(scene.frames):
            frame, found = draw_frame(scene, n, width, height, background, textures, cache)
            grain = rng.normal(0, 3, frame.shape).astype(np.float32)
            encoder.stdin.write(np.clip(frame + grain, 0, 255).astype(np.uint8).tobytes())
            row = [None] * people
            row[offset:offset + len(found)] = found
            truths.append(row)
        offset += len(scene.walkers)
    encoder.stdin.close()
    if encoder.wait() != 0:
        raise SystemExit("the clip could not be encoded")
    return truths, starts


# ---------------------------------------------------------------------------------------------
# The clip set


def linear(a, b, frames):
    return lambda n: a + (b - a) * min(1.0, max(0.0, n / max(1, frames - 1)))


@dataclasses.dataclass
class KnownClip:
    name: str
    width: int
    height: int
    scenes: list
    # (person, frame) pairs marked by the user, person numbers over all scenes from 0; marks of
    # person p all belong to track `track_of[p]`.
    marks: list
    track_of: dict

    def make(self, path):
        """Writes the clip to `path`; answers its truths per frame and the frames where its shots
        begin. A clip filmed rather than drawn overrides this with its recorded answers."""
        return make_clip(path, self.width, self.height, self.scenes)


def crossing(width=640, height=360, frames=144):
    """Two people walk towards each other and pass where a pillar stands: the farther one is hidden
    behind it and the nearer one for about half a second."""
    near = Walker("fruits.jpg", lambda n: (60 + 3.6 * n, 340, 230), depth=2, tint=(0.9, 1.0, 1.1))
    far = Walker("baboon.jpg", lambda n: (590 - 3.6 * n, 310, 190), depth=0, tint=(1.2, 0.9, 0.8))
    pillar = Walker("stuff.jpg", lambda n: (320, 360, 330), depth=1, width_share=0.42)
    return KnownClip("crossing", width, height, [Scene(frames, "building.jpg", [near, far, pillar])],
                    [(0, 0), (1, 0)], {0: 1, 1: 2})


def approach(width=640, height=360, frames=144):
    """One person walks towards the camera and grows threefold."""
    size = linear(100, 300, frames)
    walker = Walker("board.jpg", lambda n: (250 + 0.6 * n, 60 + size(n), size(n)), tint=(1.1, 0.9, 0.7))
    return KnownClip("approach x3", width, height, [Scene(frames, "home.jpg", [walker])], [(0, 0)], {0: 1})


def exit_and_return(width=640, height=360, frames=192):
    """One person walks out on the right, stays away for about two seconds and walks back in."""

    def path(n):
        x = 300 + 6 * n if n < 70 else 300 + 6 * 70 - 6 * (n - 120) if n >= 120 else None
        return None if x is None or x > width + 80 else (x, 340, 220)

    walker = Walker("fruits.jpg", path, tint=(0.8, 1.0, 1.2))
    return KnownClip("exit, return", width, height, [Scene(frames, "leuvenA.jpg", [walker])], [(0, 0)], {0: 1})


def pan_and_light(width=640, height=360, frames=192):
    """The camera pans across a photograph, and half-way the light is switched down."""
    walker = Walker("baboon.jpg", lambda n: (140 + 1.5 * n, 330, 220), tint=(1.0, 1.0, 1.0))
    return KnownClip("pan, light", width, height,
                    [Scene(frames, "building.jpg", [walker], pan=lambda n: (int(1.2 * n), int(0.3 * n)),
                           light=lambda n: 1.0 if n < 96 else 0.55)],
                    [(0, 0)], {0: 1})


def cut_then_mark(width=640, height=360, frames=96):
    """A hard cut to another place; the person is marked again a second after the cut."""
    first = Walker("board.jpg", lambda n: (120 + 2.5 * n, 330, 220), tint=(1.1, 0.8, 0.8))
    second = Walker("board.jpg", lambda n: (520 - 3 * n, 340, 250), tint=(1.1, 0.8, 0.8))
    return KnownClip("cut, mark", width, height,
                    [Scene(frames, "home.jpg", [first]), Scene(frames, "aero1.jpg", [second])],
                    [(0, 0), (1, frames + 24)], {0: 1, 1: 1})


def long_1080p(frames=240):
    """Two people walking to and fro across a 1080p picture, passing each other twice."""

    def to_and_fro(start, speed, low, high):
        def at(n):
            span = high - low
            p = (start - low + speed * n) % (2 * span)
            return low + (p if p < span else 2 * span - p)

        return at

    a_x, b_x = to_and_fro(300, 14, 200, 1700), to_and_fro(1500, -11, 200, 1700)
    a = Walker("fruits.jpg", lambda n: (a_x(n), 1000, 620), depth=1, tint=(0.9, 1.0, 1.1))
    b = Walker("baboon.jpg", lambda n: (b_x(n), 960, 560), depth=0, tint=(1.2, 0.9, 0.8))
    return KnownClip("1080p long", 1920, 1080, [Scene(frames, "starry_night.jpg", [a, b])], [(0, 0), (1, 0)],
                    {0: 1, 1: 2})


def clip_set():
    return [crossing(), approach(), exit_and_return(), pan_and_light(), cut_then_mark(), long_1080p(),
            pedestrian_clip.load(fps=FPS)]

#!/usr/bin/python3
"""A clip of real people for the local model's accuracy bench: the first 13 s of opencv-doc's
vtest.avi (pedestrians seen from above, 768×576, 10 fps) with three people boxed by hand once a
second (pedestrian_truth.json beside this file).

The clip has the shape of the bench's drawn clips: `marks` as (person, frame), `track_of` person
-> track, and `truths[frame][person]`, None where the person is out of the picture. Only the
hand-marked frames are scored (`Truth.scored`); every other frame holds a box interpolated
linearly between the two hand marks around it, for what needs a box on every frame (a contact
sheet) and never for a score. Between two hand marks of which one finds the person out of the
picture the frames are not known either way: they hold a Truth without a box, neither scored nor
absent. There are no masks: mask scores do not apply to this clip.

The program's import turns every clip to 24 fps, and the worker and the bench count on it: `load`
takes the rate to count frames at, the hand marks (once a second) then fall on the frames that
show them, and `write_source` resamples to it.

    bench/pedestrian_clip.py    checks the marks and prints them"""

import dataclasses
import json
import os
import subprocess

TRUTH_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pedestrian_truth.json")
FFMPEG = "/usr/bin/ffmpeg"


@dataclasses.dataclass(frozen=True)
class Truth:
    box: tuple  # left, top, right, bottom in pixels of the whole person, clipped to the picture; None if unknown
    hand_marked: bool
    partly_hidden: bool = False
    mask = None  # boxes drawn by hand, no figure pixels

    @property
    def scored(self):
        return self.hand_marked

    @property
    def absent(self):
        return False


@dataclasses.dataclass
class PedestrianClip:
    name: str
    source: str
    width: int
    height: int
    fps: int
    frames: int
    marked_frames: list
    marks: list  # (person, frame) as the user marks them, one per person on its first clear frame
    track_of: dict
    truths: list  # by frame, by person: Truth, or None where the person is out of the picture
    people: list  # what each person looks like and does

    def write_source(self, path):
        """The clip's frames as an H.264 file at the clip's rate, frame for frame at the source's.
        x264's output depends on its thread count, and the people's tracks on small changes of the
        picture: a fixed count makes the same clip on every machine."""
        subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-i", self.source, "-vf",
                        f"fps={self.fps}", "-frames:v", str(self.frames), "-c:v", "libx264", "-threads", "4",
                        "-preset", "ultrafast", "-crf", "16", "-pix_fmt", "yuv420p", path], check=True)

    def make(self, path):
        """As the bench's drawn clips: writes the clip, answers the truths by frame and the one shot."""
        self.write_source(path)
        return self.truths, [0]


def between(a, b, weight):
    return tuple(x + weight * (y - x) for x, y in zip(a, b))


def track_truths(marked_frames, boxes, hidden, frames):
    """The truth of one person on every frame of the clip from its hand marks."""
    truths = [None] * frames
    for (first, a), (last, b) in zip(zip(marked_frames, boxes), zip(marked_frames[1:], boxes[1:])):
        for frame in range(first + 1, last):
            truths[frame] = Truth(between(a, b, (frame - first) / (last - first)) if a and b else None, False)
    for frame, box in zip(marked_frames, boxes):
        truths[frame] = Truth(tuple(box), True, frame in hidden) if box else None
    return truths


def load(path=TRUTH_FILE, fps=None):
    """The clip with its frames counted at `fps`, the source's rate if None; it ends on the first
    frame showing the source's last, so that no frame lies after the last hand mark."""
    with open(path) as f:
        doc = json.load(f)
    if not os.path.exists(doc["clip"]):
        raise SystemExit(f"{doc['clip']} missing: install {doc['package']} (scripts/bootstrap)")
    fps = fps or doc["fps"]

    def at(frame):
        return round(frame * fps / doc["fps"])

    marked = [at(frame) for frame in doc["marked_frames"]]
    frames = at(doc["frames"] - 1) + 1
    per_person = [track_truths(marked, t["boxes"], {at(f) for f in t["partly_hidden"]}, frames)
                  for t in doc["tracks"]]
    return PedestrianClip(
        name="pedestrians", source=doc["clip"], width=doc["width"], height=doc["height"], fps=fps,
        frames=frames, marked_frames=marked,
        marks=[(person, at(t["mark"]["frame"])) for person, t in enumerate(doc["tracks"])],
        track_of={person: t["track"] for person, t in enumerate(doc["tracks"])},
        truths=[list(row) for row in zip(*per_person)], people=[t["who"] for t in doc["tracks"]])


def check(clip, doc):
    """Every hand box lies inside the picture and has a size, and every mark sits on its box."""
    for person, track in enumerate(doc["tracks"]):
        assert len(track["boxes"]) == len(clip.marked_frames), f"track {track['track']}: a box per marked frame"
        for frame, box in zip(clip.marked_frames, track["boxes"]):
            if box is None:
                continue
            left, top, right, bottom = box
            assert 0 <= left < right <= clip.width and 0 <= top < bottom <= clip.height, (track["track"], frame, box)
        mark = track["mark"]
        assert clip.truths[mark["frame"]][person].box == tuple(mark["box"]), f"track {track['track']}: mark off its box"
        assert set(track["partly_hidden"]) <= set(clip.marked_frames)


def main():
    clip = load()
    with open(TRUTH_FILE) as f:
        check(clip, json.load(f))
    print(f"{clip.source}: {clip.frames} frames at {clip.fps} fps, {clip.width}x{clip.height}, "
          f"hand marks on {len(clip.marked_frames)} frames")
    for person, who in enumerate(clip.people):
        shown = sum(clip.truths[f][person] is not None for f in clip.marked_frames)
        print(f"  track {clip.track_of[person]}, marked on frame {clip.marks[person][1]}, "
              f"in sight on {shown} of {len(clip.marked_frames)}: {who}")


if __name__ == "__main__":
    main()

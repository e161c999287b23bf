import json
import os
import shutil
import unittest

import cv2
import numpy as np

from support import Figure, Scene, clip_folder, fraction_box, mark, run_worker, selection

WIDTH, HEIGHT = 320, 240
# Walks right and down for 1.5 s, then turns back left: a straight line between the marks at
# either end would miss it by far in the middle.
WALKER = Figure(x="20+4*n-8*max(0,n-36)", y="60+n")
# After the cut a figure elsewhere walks the other way.
SECOND = Figure(x="240-2*n", y="120", colour="0xf0d0b0")
FIRST_SHOT, SECOND_SHOT = 72, 48
FRAMES = FIRST_SHOT + SECOND_SHOT
TOLERANCE_PERCENT = 3


def box_of(figure, n):
    return fraction_box(figure.box(n), WIDTH, HEIGHT)


def truth(frame):
    """Where the figure followed on a clip frame is, as the figure and its frame within the shot."""
    return (WALKER, frame) if frame < FIRST_SHOT else (SECOND, frame - FIRST_SHOT)


class RenderTest(unittest.TestCase):
    """One render of a two-shot clip. Tracks 1 to 3 follow the same walker in the first shot from
    different marks: one at the start, one in the middle, one at each end. In the second shot track 1
    is marked again on another figure, late in the shot; tracks 2 and 3 are not marked there."""

    MARKED = {1: [0], 2: [40], 3: [0, 71]}
    LATE_MARK = 100

    @classmethod
    def setUpClass(cls):
        first = sorted((mark(f, box_of(WALKER, f), track=t, person=t) for t, fs in cls.MARKED.items() for f in fs),
                       key=lambda m: (m["frame"], m["track"]))
        second = [mark(cls.LATE_MARK, box_of(SECOND, cls.LATE_MARK - FIRST_SHOT))]
        cls.folder = clip_folder(WIDTH, HEIGHT, [Scene(FIRST_SHOT, "0x303030", [WALKER]),
                                                 Scene(SECOND_SHOT, "0x603828", [SECOND])],
                                 selection([(FIRST_SHOT, first), (FRAMES, second)]))
        cls.result = run_worker("render", cls.folder)
        with open(os.path.join(cls.folder, "track-positions.json"), encoding="utf-8") as f:
            cls.positions = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_render_succeeds(self):
        self.assertEqual(self.result.status, 0, self.result.stderr)
        self.assertEqual(self.result.errors, [])

    def test_positions_are_listed_by_frame_then_track(self):
        keys = [(p["frame"], p["track"]) for p in self.positions]
        self.assertEqual(keys, sorted(set(keys)))
        self.assertTrue(all(list(p) == ["frame", "track", "x", "y"] for p in self.positions))

    def test_each_track_follows_its_figure_through_its_shots(self):
        cases = [
            ("marked at the start", 1, range(0, FIRST_SHOT)),
            ("marked in the middle", 2, range(0, FIRST_SHOT)),
            ("marked at both ends", 3, range(0, FIRST_SHOT)),
            ("after the cut, marked late", 1, range(FIRST_SHOT, FRAMES)),
        ]
        by_key = {(p["frame"], p["track"]): p for p in self.positions}
        for name, track, frames in cases:
            with self.subTest(name):
                for frame in frames:
                    figure, n = truth(frame)
                    x, y = figure.centre(n)
                    position = by_key.get((frame, track))
                    self.assertIsNotNone(position, f"frame {frame}")
                    self.assertLessEqual(abs(position["x"] - 100 * x / WIDTH), TOLERANCE_PERCENT, f"frame {frame}")
                    self.assertLessEqual(abs(position["y"] - 100 * y / HEIGHT), TOLERANCE_PERCENT, f"frame {frame}")

    def test_a_cut_ends_the_tracks_not_marked_after_it(self):
        after_cut = {p["track"] for p in self.positions if p["frame"] >= FIRST_SHOT}
        self.assertEqual(after_cut, {1})

    def test_depth_reference_shows_the_figure_and_nothing_else(self):
        capture = cv2.VideoCapture(os.path.join(self.folder, "depth.mp4"))
        self.assertEqual((capture.get(cv2.CAP_PROP_FRAME_WIDTH), capture.get(cv2.CAP_PROP_FRAME_HEIGHT)),
                         (WIDTH, HEIGHT))
        output = 0
        while True:
            ok, picture = capture.read()
            if not ok:
                break
            source = max(i for i in range(FRAMES) if (i * 30 + 12) // 24 <= output)
            if output % 10 == 0:
                with self.subTest(output=output, source=source):
                    figure, n = truth(source)
                    left, top, right, bottom = figure.box(n)
                    actual = np.zeros((HEIGHT, WIDTH), bool)
                    actual[top + figure.head()[1]:bottom, left:right] = True  # body
                    head_left = left + (figure.width - figure.head()[0]) // 2
                    actual[top:top + figure.head()[1], head_left:head_left + figure.head()[0]] = True
                    grey = cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY)
                    shown = grey > 24
                    self.assertGreater((shown & actual).sum() / (shown | actual).sum(), 0.7)
                    near = np.zeros_like(actual)
                    near[max(0, top - 12):bottom + 12, max(0, left - 12):right + 12] = True
                    self.assertLess(int(grey[~near].max()), 12)
            output += 1
        self.assertEqual(output, FRAMES * 30 // 24)


if __name__ == "__main__":
    unittest.main()

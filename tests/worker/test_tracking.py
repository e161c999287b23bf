import json
import os
import shutil
import unittest

import cv2
import numpy as np

from support import Figure, Scene, clip_folder, fraction_box, load_worker_module, mark, run_worker, selection

WIDTH, HEIGHT = 320, 240
FRAMES = 144
TOLERANCE_PERCENT = 4
# Walks out on the right at about frame 50 and comes back in from frame 90 on.
LEAVER = Figure(x="20+6*n-12*max(0,n-70)", y="100", colour="0xe05020")
# Two figures walking towards each other; the larger one is drawn last, so it passes in front and
# hides the smaller one for a few frames.
SMALL = Figure(x="280-3*n", y="110", width=30, height=70, colour="0x3050e0")
LARGE = Figure(x="10+3*n", y="90", width=44, height=100, colour="0xe0c020")


def outside(figure, n):
    left, _, right, _ = figure.box(n)
    return left >= WIDTH or right <= 0


def inside(figure, n):
    left, _, right, _ = figure.box(n)
    return left >= 0 and right <= WIDTH


def render(figures, marks):
    folder = clip_folder(WIDTH, HEIGHT, [Scene(FRAMES, "0x405060", figures)], selection([(FRAMES, marks)]))
    run = run_worker("render", folder)
    if run.status != 0:
        shutil.rmtree(folder)
        raise AssertionError(run.stderr)
    with open(os.path.join(folder, "track-positions.json"), encoding="utf-8") as f:
        positions = {(p["frame"], p["track"]): p for p in json.load(f)}
    return folder, positions


def near(position, figure, n):
    x, y = figure.centre(n)
    return (abs(position["x"] - 100 * x / WIDTH) <= TOLERANCE_PERCENT
            and abs(position["y"] - 100 * y / HEIGHT) <= TOLERANCE_PERCENT)


class TrackingTest(unittest.TestCase):
    def test_a_figure_that_leaves_has_no_position_nor_paint_and_is_found_on_its_return(self):
        folder, positions = render([LEAVER], [mark(0, fraction_box(LEAVER.box(0), WIDTH, HEIGHT))])
        self.addCleanup(shutil.rmtree, folder)
        away = [n for n in range(FRAMES) if outside(LEAVER, n)]
        back = [n for n in range(FRAMES) if n > away[-1] + 6 and inside(LEAVER, n)]
        self.assertTrue(away and back)
        self.assertEqual([n for n in away if (n, 1) in positions], [])
        lost = [n for n in back if (n, 1) not in positions or not near(positions[(n, 1)], LEAVER, n)]
        self.assertEqual(lost, [])
        capture = cv2.VideoCapture(os.path.join(folder, "depth.mp4"))
        output, painted = 0, []
        while True:
            ok, picture = capture.read()
            if not ok:
                break
            source = max(i for i in range(FRAMES) if (i * 30 + 12) // 24 <= output)
            if source in away and int(picture.max()) > 24:
                painted.append(source)
            output += 1
        self.assertEqual(painted, [])

    def test_two_people_who_cross_keep_their_tracks(self):
        marks = [mark(0, fraction_box(LARGE.box(0), WIDTH, HEIGHT), track=1, person=1),
                 mark(0, fraction_box(SMALL.box(0), WIDTH, HEIGHT), track=2, person=2)]
        folder, positions = render([SMALL, LARGE], marks)
        self.addCleanup(shutil.rmtree, folder)
        apart = [n for n in range(FRAMES) if abs(LARGE.centre(n)[0] - SMALL.centre(n)[0]) > 60
                 and inside(LARGE, n) and inside(SMALL, n)]
        after = [n for n in apart if LARGE.centre(n)[0] > SMALL.centre(n)[0]]
        self.assertGreater(len(after), 20)
        for track, figure in ((1, LARGE), (2, SMALL)):
            with self.subTest(track=track):
                wrong = [n for n in apart if (n, track) not in positions or not near(positions[(n, track)], figure, n)]
                self.assertEqual(wrong, [])


class SizeTest(unittest.TestCase):
    """The box grows with a figure walking towards the camera, with only its first frame marked."""

    def test_the_box_follows_a_figure_growing_threefold(self):
        worker = load_worker_module()
        rng = np.random.default_rng(3)
        background = cv2.GaussianBlur(rng.integers(0, 255, (240, 320, 3), np.uint8), (0, 0), 3)
        frames, heights = [], [60 + 2 * n for n in range(61)]
        for height in heights:
            picture = background.copy()
            centre = (160, 230 - height // 2)
            cv2.ellipse(picture, centre, (height // 5, height // 2), 0, 0, 360, (40, 60, 220), -1)
            cv2.circle(picture, (160, 230 - height + height // 8), height // 10, (30, 140, 240), -1)
            frames.append(np.clip(picture + rng.normal(0, 3, picture.shape), 0, 255).astype(np.uint8))

        def box(height):
            return ((160 - height / 5) / 320, (230 - height) / 240, (160 + height / 5) / 320, 230 / 240)

        shots = worker.parse_selection(selection([(len(frames), [mark(0, box(heights[0]))])]), len(frames))

        class Quiet:
            def progress(self, *_):
                pass

        stage = worker.Stage(Quiet(), "tracking", len(frames))
        boxes = worker.follow(frames, shots, len(frames), 320, 240, stage, 2)
        for n in (30, 60):
            with self.subTest(frame=n):
                shown = (boxes[1][n][3] - boxes[1][n][1]) * 240
                self.assertLess(abs(shown - heights[n]) / heights[n], 0.15)


class StandingBesideTest(unittest.TestCase):
    """A person standing still keeps their track when another marked person, marked with a loose
    box, comes to stand beside them inside that box."""

    def test_a_loose_box_beside_a_standing_person_does_not_hide_them(self):
        worker = load_worker_module()
        rng = np.random.default_rng(5)
        background = cv2.GaussianBlur(rng.integers(0, 255, (240, 320, 3), np.uint8), (0, 0), 3)
        standing_x, count = 200, 60

        def walker_x(n):
            return min(60 + 4 * n, 168)

        frames = []
        for n in range(count):
            picture = background.copy()
            for x, colour in ((standing_x, (220, 80, 40)), (walker_x(n), (40, 200, 230))):
                cv2.ellipse(picture, (x, 150), (14, 40), 0, 0, 360, colour, -1)
                cv2.circle(picture, (x, 100), 9, colour, -1)
            frames.append(np.clip(picture + rng.normal(0, 3, picture.shape), 0, 255).astype(np.uint8))

        def box(x, half_width):
            return ((x - half_width) / 320, 90 / 240, (x + half_width) / 320, 190 / 240)

        marks = [mark(0, box(standing_x, 16), track=1, person=1), mark(0, box(walker_x(0), 50), track=2, person=2)]
        shots = worker.parse_selection(selection([(count, marks)]), count)

        class Quiet:
            def progress(self, *_):
                pass

        boxes = worker.follow(frames, shots, count, 320, 240, worker.Stage(Quiet(), "tracking", count), 2)
        beside = [n for n in range(count) if walker_x(n) + 50 >= standing_x + 16]
        self.assertGreater(len(beside), 20)
        lost = [n for n in beside if np.isnan(boxes[1][n][0])
                or abs((boxes[1][n][0] + boxes[1][n][2]) / 2 * 320 - standing_x) > 8]
        self.assertEqual(lost, [])


if __name__ == "__main__":
    unittest.main()

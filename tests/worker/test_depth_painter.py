import unittest

import cv2
import numpy as np

from support import load_worker_module

worker = load_worker_module()
WIDTH, HEIGHT = 320, 240


def picture(*discs):
    """A grainy dark picture with bright discs (centre x, centre y, radius)."""
    rng = np.random.default_rng(7)
    frame = np.clip(rng.normal(50, 6, (HEIGHT, WIDTH, 3)), 0, 255).astype(np.uint8)
    for x, y, r in discs:
        cv2.circle(frame, (x, y), r, (225, 225, 225), -1)
    return frame


def disc_mask(x, y, r):
    mask = np.zeros((HEIGHT, WIDTH), np.uint8)
    cv2.circle(mask, (x, y), r, 1, -1)
    return mask.astype(bool)


def box_around(x, y, r, slack=4):
    return ((x - r - slack) / WIDTH, (y - r - slack) / HEIGHT, (x + r + slack) / WIDTH, (y + r + slack) / HEIGHT)


class DepthPainterTest(unittest.TestCase):
    def setUp(self):
        self.painter = worker.DepthPainter(WIDTH, HEIGHT)

    def test_silhouette_not_box(self):
        disc = (120, 110, 40)
        depth = self.painter.paint(0, picture(disc), {1: box_around(*disc)})
        figure = disc_mask(*disc)
        shown = depth > 0
        self.assertGreater((shown & figure).sum() / figure.sum(), 0.9)
        # A filled box would light the four corners around the disc: a fifth of the box.
        self.assertLess((shown & ~figure).sum() / figure.sum(), 0.06)
        self.assertEqual(int(depth[~disc_mask(120, 110, 50)].max()), 0)

    def test_a_box_beside_its_figure_still_finds_the_figure(self):
        # As a hand-drawn mark or a tracker running a little behind leaves it: an eighth of the box
        # off to one side and up.
        disc = (160, 120, 40)
        left, top, right, bottom = box_around(*disc)
        shift_x, shift_y = (right - left) / 8, -(bottom - top) / 8
        box = (left + shift_x, top + shift_y, right + shift_x, bottom + shift_y)
        depth = self.painter.paint(0, picture(disc), {1: box})
        figure = disc_mask(*disc)
        shown = depth > 0
        self.assertGreater((shown & figure).sum() / figure.sum(), 0.9)
        self.assertLess((shown & ~figure).sum() / figure.sum(), 0.06)
        beyond_box = np.ones_like(figure)
        beyond_box[round(box[1] * HEIGHT):round(box[3] * HEIGHT), round(box[0] * WIDTH):round(box[2] * WIDTH)] = False
        self.assertGreater((shown & figure & beyond_box).sum(), 0.5 * (figure & beyond_box).sum())

    def test_shading_rises_towards_the_middle(self):
        disc = (160, 120, 50)
        depth = self.painter.paint(0, picture(disc), {1: box_around(*disc)})
        self.assertGreater(int(depth[120, 160]), int(depth[120, 160 - 44]) + 30)

    def test_larger_figure_is_nearer_and_brighter(self):
        far, near = (60, 80, 20), (220, 130, 70)
        depth = self.painter.paint(0, picture(far, near), {1: box_around(*far), 2: box_around(*near)})
        self.assertGreater(int(depth[near[1], near[0]]), int(depth[far[1], far[0]]) + 40)
        self.assertGreater(int(depth[far[1], far[0]]), 0)

    def test_overlapping_figures_keep_the_nearer_level(self):
        far, near = (150, 120, 30), (175, 120, 60)
        boxes = {1: box_around(*far), 2: box_around(*near)}
        both = self.painter.paint(0, picture(far, near), boxes)
        alone = self.painter.paint(0, picture(far, near), {2: boxes[2]})
        self.assertEqual(int(both[near[1], near[0]]), int(alone[near[1], near[0]]))

    def test_a_body_outline_stands_in_where_nothing_is_cut_out(self):
        cases = [
            ("no picture", None, (0.25, 0.25, 0.5, 0.75)),
            ("box filling the picture", picture((160, 120, 60)), (0.0, 0.0, 1.0, 1.0)),
            ("figure-less box", picture(), (0.25, 0.25, 0.5, 0.75)),
        ]
        for name, frame, box in cases:
            with self.subTest(name):
                depth = self.painter.paint(0, frame, {1: box})
                left, top = round(box[0] * WIDTH), round(box[1] * HEIGHT)
                right, bottom = round(box[2] * WIDTH), round(box[3] * HEIGHT)
                middle = depth[(top + bottom) // 2, (left + right) // 2]
                self.assertGreater(int(middle), 0)
                # A filled box would light its corners as brightly as its middle.
                corners = [depth[top + 1, left + 1], depth[top + 1, right - 2], depth[bottom - 2, left + 1],
                           depth[bottom - 2, right - 2]]
                self.assertLess(max(int(c) for c in corners), int(middle) // 4)
                outside = np.ones_like(depth, bool)
                outside[top:bottom, left:right] = False
                self.assertEqual(int(depth[outside].max(initial=0)), 0)

if __name__ == "__main__":
    unittest.main()

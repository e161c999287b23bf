import os
import shutil
import unittest

from support import Figure, Scene, clip_folder, fraction_box, mark, run_worker, selection

WIDTH, HEIGHT = 640, 360
FRAMES = 48
# Two figures walking towards each other, followed forwards and backwards from their marks, so
# several tracking legs and GrabCut cuts share the worker's threads. Figures this large are scaled
# down for their cut, which is where GrabCut's random start shows in the result. The picture is
# below the cloud's size, so its copy for the cloud is a second encode.
LEFT = Figure(x="40+3*n", y="120", width=60, height=160)
RIGHT = Figure(x="540-2*n", y="140", width=60, height=160, colour="0xf0d0b0")
OUTPUTS = ("track-positions.json", "depth.mp4", "depth-mini.mp4")


def box(figure, n):
    return fraction_box(figure.box(n), WIDTH, HEIGHT)


class ReproducibleRenderTest(unittest.TestCase):
    """The outputs depend on the clip and its marks alone: not on how many processors the worker
    may use nor on which of its threads does which part of the work. Where only one processor is
    available the two renders still have to agree."""

    def render(self, folder, cpus):
        run = run_worker("render", folder, cpus=cpus)
        self.assertEqual(run.status, 0, run.stderr)
        files = {}
        for name in OUTPUTS:
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
            os.remove(os.path.join(folder, name))
        return files

    def test_one_core_and_all_cores_render_the_same_bytes(self):
        marks = [mark(0, box(LEFT, 0)), mark(20, box(RIGHT, 20), track=2, person=2), mark(30, box(LEFT, 30))]
        folder = clip_folder(WIDTH, HEIGHT, [Scene(FRAMES, "0x303030", [LEFT, RIGHT])],
                             selection([(FRAMES, marks)]))
        self.addCleanup(shutil.rmtree, folder)
        cpus = sorted(os.sched_getaffinity(0))
        one, every = self.render(folder, {cpus[0]}), self.render(folder, set(cpus))
        for name in OUTPUTS:
            with self.subTest(name):
                self.assertEqual(one[name], every[name])


if __name__ == "__main__":
    unittest.main()

import json
import os
import select
import shutil
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

from support import (HOOKED_WORKER, WORKER, Figure, Scene, clip_folder, fraction_box, framecrc, load_worker_module,
                     mark, packet_count, reference_timing, run_worker, selection, video_size, worker_command,
                     worker_environment)

worker = load_worker_module()
FIGURE = Figure(x="10+n", y="20", width=16, height=24)


def render(frames, env=None, script=WORKER):
    """Renders a small clip of `frames` frames whose figure is marked in a short first shot only,
    so the cost lies in the depth reference, not in tracking."""
    box = fraction_box(FIGURE.box(0), 96, 64)
    folder = clip_folder(96, 64, [Scene(frames, "0x303030", [FIGURE])],
                         selection([(12, [mark(0, box)]), (frames, [])]))
    return folder, run_worker("render", folder, env, script=script)


def qualifies_for_the_cloud(path, frames):
    """The bounds the submission applies to a whole-clip depth reference."""
    text = framecrc(path)
    width, height = video_size(text)
    return 5 * min(width, height) > 2 * max(width, height) and 409_600 <= width * height <= 927_408 \
        and reference_timing(text, frames)


class FrameCountTest(unittest.TestCase):
    def test_depth_reference_passes_the_program_checks(self):
        # Up to 360 source frames the check is the exact 30 fps timing within one frame of the
        # ceiling; above, the exact count (F × 30 + 12) div 24.
        cases = [(120, 150), (121, 152), (360, 450), (451, 564)]
        with ThreadPoolExecutor(len(cases)) as pool:
            renders = list(pool.map(render, [frames for frames, _ in cases]))
        for (frames, expected), (folder, run) in zip(cases, renders):
            self.addCleanup(shutil.rmtree, folder)
            with self.subTest(frames=frames):
                self.assertEqual(run.status, 0, run.stderr)
                depth = os.path.join(folder, "depth.mp4")
                self.assertEqual(video_size(framecrc(depth)), (96, 64))
                self.assertEqual(packet_count(depth), expected)
                self.assertLessEqual(os.path.getsize(depth), 16 * 1024 * 1024)
                mini = os.path.join(folder, "depth-mini.mp4")
                self.assertEqual(packet_count(mini), expected)
                if frames <= 360:
                    self.assertTrue(reference_timing(framecrc(depth), frames))
                    self.assertTrue(qualifies_for_the_cloud(mini, frames))

    def test_wrong_frame_count_injection(self):
        folder, run = render(120, {"KIVO_WORKER_WRONG_FRAMES": "1"}, HOOKED_WORKER)
        self.addCleanup(shutil.rmtree, folder)
        self.assertEqual(run.status, 0, run.stderr)
        depth = os.path.join(folder, "depth.mp4")
        self.assertEqual(packet_count(depth), 145)
        self.assertFalse(reference_timing(framecrc(depth), 120))


class TimingArithmeticTest(unittest.TestCase):
    def test_output_frames_start_where_a_range_cut_expects_them(self):
        for frames in (120, 121, 360, 361, 451, 600):
            with self.subTest(frames=frames):
                total = worker.depth_frame_count(frames)
                copies = [worker.output_copies(i, frames, total) for i in range(frames)]
                self.assertEqual(sum(copies), total)
                self.assertTrue(all(c >= 1 for c in copies))
                starts = [sum(copies[:i]) for i in range(0, frames, 37)]
                self.assertEqual(starts, [(i * 30 + 12) // 24 for i in range(0, frames, 37)])

    def test_mini_size(self):
        cases = [
            ((1280, 720), (1280, 720)), ((720, 1280), (720, 1280)), ((640, 640), (640, 640)),
            ((1499, 600), (1499, 600)), ((1920, 1080), (1280, 720)), ((1080, 1920), (720, 1280)),
            ((640, 639), (960, 960)), ((1500, 600), (1516, 608)), ((1600, 576), (1600, 576)),
            ((96, 64), (1174, 784)),
        ]
        for size, expected in cases:
            with self.subTest(size=size):
                self.assertEqual(worker.scale_for_mini(*size), expected)


class KilledWorkerTest(unittest.TestCase):
    def test_a_worker_killed_while_encoding_leaves_no_reference(self):
        # The program's end kills the worker; its FFmpeg must not go on to finish a short reference
        # under the final names from the frames it had.
        frames = 2400
        folder = clip_folder(96, 64, [Scene(frames, "0x303030", [FIGURE])],
                             selection([(12, [mark(0, fraction_box(FIGURE.box(0), 96, 64))]), (frames, [])]))
        self.addCleanup(shutil.rmtree, folder)
        worker_run = subprocess.Popen(worker_command("render", folder), cwd=folder, env=worker_environment(),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(worker_run.stdout.close)
        for line in worker_run.stdout:
            if json.loads(line).get("stage") == "depth":
                break
        with open(f"/proc/{worker_run.pid}/task/{worker_run.pid}/children") as f:
            (encoder,) = [int(pid) for pid in f.read().split()]
        encoder_end = os.pidfd_open(encoder)
        self.addCleanup(os.close, encoder_end)
        worker_run.kill()
        worker_run.wait()
        ended, _, _ = select.select([encoder_end], [], [], 60)
        self.assertTrue(ended, "FFmpeg outlived the worker")
        self.assertEqual({"depth.mp4", "depth-mini.mp4"} & set(os.listdir(folder)), set())


if __name__ == "__main__":
    unittest.main()

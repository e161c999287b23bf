import json
import os
import shutil
import tempfile
import unittest

from support import Figure, Scene, lavfi_clip, make_clip, run_worker

WALKER = Figure(x="20+4*n", y="60")
# A busy picture as a camera sees the world, and a light switched to half and back on it.
DETAILED = "mandelbrot=s=480x270:r=24:maxiter=64:end_scale=0.3,scale=320:180"
LIGHT_SWITCH = "lutrgb=r='val*0.5':g='val*0.5':b='val*0.5':enable='between(t,2,4)'"


class AnalyzeTest(unittest.TestCase):
    def analyze(self, make_source):
        folder = tempfile.mkdtemp(prefix="kivo-worker-")
        self.addCleanup(shutil.rmtree, folder)
        make_source(os.path.join(folder, "source.mp4"))
        run = run_worker("analyze", folder)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.errors, [])
        with open(os.path.join(folder, "clip.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_frame_count_size_and_cuts(self):
        def scenes(width, height, *parts):
            return lambda path: make_clip(path, width, height, list(parts))

        def lavfi(graph, frames):
            return lambda path: lavfi_clip(path, graph, frames)

        cases = [
            ("one shot with a walking figure", scenes(320, 180, Scene(144, "0x303030", [WALKER])),
             {"frames": 144, "width": 320, "height": 180, "cuts": [0]}),
            ("hard cut at 3 s", scenes(320, 180, Scene(72, "0x303030", [WALKER]), Scene(72, "0x306030", [])),
             {"frames": 144, "width": 320, "height": 180, "cuts": [0, 72]}),
            ("two cuts, portrait",
             scenes(180, 320, Scene(30, "0x202020", []), Scene(50, "0xa0a0a0", [WALKER]), Scene(40, "0x203080", [])),
             {"frames": 120, "width": 180, "height": 320, "cuts": [0, 30, 80]}),
            ("a large figure crossing fast",
             scenes(320, 180, Scene(48, "0x303030", [Figure(x="10+12*n", y="40", width=64, height=110)])),
             {"frames": 48, "width": 320, "height": 180, "cuts": [0]}),
            ("a fast pan over a detailed picture",
             lavfi("testsrc=s=1280x720:r=24,crop=320:180:x='min(900,t*300)':y='t*100'", 96),
             {"frames": 96, "width": 320, "height": 180, "cuts": [0]}),
            ("changing colours and moving patterns", lavfi("testsrc2=s=320x180:r=24", 120),
             {"frames": 120, "width": 320, "height": 180, "cuts": [0]}),
            ("the light switched down, then up again", lavfi(f"{DETAILED},{LIGHT_SWITCH}", 144),
             {"frames": 144, "width": 320, "height": 180, "cuts": [0]}),
            ("a slow pan with the light switched down half-way",
             lavfi(f"{DETAILED},crop=320:180:x='t*30':y='t*8',{LIGHT_SWITCH}", 144),
             {"frames": 144, "width": 320, "height": 180, "cuts": [0]}),
        ]
        for name, make_source, clip in cases:
            with self.subTest(name):
                self.assertEqual(self.analyze(make_source), clip)

    def test_unreadable_source_gives_an_error_record(self):
        cases = [("missing", None), ("not a video", b"not a video at all"), ("empty", b"")]
        for name, content in cases:
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix="kivo-worker-")
                self.addCleanup(shutil.rmtree, folder)
                if content is not None:
                    with open(os.path.join(folder, "source.mp4"), "wb") as f:
                        f.write(content)
                run = run_worker("analyze", folder)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.errors, ["无法读取参考视频，请重新导入"])
                self.assertFalse(os.path.exists(os.path.join(folder, "clip.json")))


if __name__ == "__main__":
    unittest.main()

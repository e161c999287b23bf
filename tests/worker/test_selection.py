import json
import os
import shutil
import unittest

from support import Figure, Scene, clip_folder, load_worker_module, run_worker

worker = load_worker_module()
BOX = [0.25, 0.1, 0.5, 0.9]


def shots(*ends_and_marks):
    return {"numbered": False, "personCount": 2, "shots": [{"end": e, "marks": m} for e, m in ends_and_marks]}


class ParseSelectionTest(unittest.TestCase):
    FRAMES = 240

    def test_readable_selections(self):
        cases = [
            ("track defaults to the person", shots((240, [{"frame": 5, "person": 2, "box": BOX}])), {2: [5]}),
            ("person defaults to 1", shots((240, [{"frame": 5, "box": BOX}])), {1: [5]}),
            ("null track is the person", shots((240, [{"frame": 5, "person": 2, "track": None, "box": BOX}])),
             {2: [5]}),
            ("marks grouped by track in frame order",
             shots((240, [{"frame": 9, "track": 1, "box": BOX}, {"frame": 3, "track": 2, "box": BOX},
                          {"frame": 3, "track": 1, "box": BOX}])), {1: [3, 9], 2: [3]}),
            ("unknown keys and automatic ignored",
             shots((240, [{"frame": 5, "automatic": True, "extra": 1, "box": BOX}])), {1: [5]}),
            ("box edges at exactly 0, 1 and 0.01 apart",
             shots((240, [{"frame": 0, "box": [0, 0, 0.01, 1]}])), {1: [0]}),
        ]
        for name, selection, tracks in cases:
            with self.subTest(name):
                parsed = worker.parse_selection(selection, self.FRAMES)
                self.assertEqual({t: [m.frame for m in marks] for t, marks in parsed[0].tracks.items()}, tracks)

    def test_shot_bounds(self):
        parsed = worker.parse_selection(shots((100, []), (240, [{"frame": 100, "box": BOX}])), self.FRAMES)
        self.assertEqual([(s.start, s.end) for s in parsed], [(0, 100), (100, 240)])
        self.assertEqual(parsed[1].tracks[1][0].box, tuple(BOX))

    def test_refused_selections(self):
        mark = {"frame": 5, "box": BOX}
        cases = [
            ("not an object", []),
            ("no shots", {"numbered": False}),
            ("empty shot list", shots()),
            ("shots short of the clip", shots((100, [mark]))),
            ("shot past the clip", shots((241, [mark]))),
            ("shots not increasing", shots((100, []), (100, []), (240, []))),
            ("end not a number", shots(("240", [mark]))),
            ("marks not a list", {"shots": [{"end": 240, "marks": {}}]}),
            ("mark outside its shot", shots((100, []), (240, [mark]))),
            ("negative frame", shots((240, [{"frame": -1, "box": BOX}]))),
            ("track 6", shots((240, [{"frame": 5, "track": 6, "box": BOX}]))),
            ("track 0", shots((240, [{"frame": 5, "track": 0, "box": BOX}]))),
            ("person a text", shots((240, [{"frame": 5, "person": "1", "box": BOX}]))),
            ("box of three", shots((240, [{"frame": 5, "box": BOX[:3]}]))),
            ("box value above 1", shots((240, [{"frame": 5, "box": [0.2, 0.1, 1.01, 0.9]}]))),
            ("box value a text", shots((240, [{"frame": 5, "box": [0.2, "0.1", 0.5, 0.9]}]))),
            ("box value true", shots((240, [{"frame": 5, "box": [0.2, True, 0.5, 0.9]}]))),
            ("box too narrow", shots((240, [{"frame": 5, "box": [0.2, 0.1, 0.209, 0.9]}]))),
            ("box upside down", shots((240, [{"frame": 5, "box": [0.2, 0.9, 0.5, 0.1]}]))),
            ("two marks of one track on one frame", shots((240, [mark, dict(mark)]))),
        ]
        for name, selection in cases:
            with self.subTest(name):
                with self.assertRaises(worker.WorkerError) as caught:
                    worker.parse_selection(selection, self.FRAMES)
                self.assertEqual(str(caught.exception), "人物选择无效，请重新标记")


class RefusedRenderTest(unittest.TestCase):
    def test_unusable_inputs_give_an_error_record_and_no_outputs(self):
        valid = json.dumps(shots((24, [{"frame": 0, "box": BOX}])), separators=(",", ":"))
        cases = [
            ("selection missing", "selection.json", None, "人物选择无效，请重新标记"),
            ("selection not JSON", "selection.json", "{", "人物选择无效，请重新标记"),
            ("selection with a repeated key", "selection.json", valid[:-1] + ',"shots":[]}', "人物选择无效，请重新标记"),
            ("selection breaking a rule", "selection.json", valid.replace('"end":24', '"end":25'),
             "人物选择无效，请重新标记"),
            ("clip record damaged", "clip.json", '{"frames":"24"}', "参考视频信息损坏，请重新选择"),
            ("clip record missing", "clip.json", None, "参考视频信息损坏，请重新选择"),
        ]
        for name, file_name, content, message in cases:
            with self.subTest(name):
                folder = clip_folder(96, 64, [Scene(24, "0x303030", [Figure(x="20", y="20")])])
                self.addCleanup(shutil.rmtree, folder)
                path = os.path.join(folder, file_name)
                with open(os.path.join(folder, "selection.json"), "w", encoding="utf-8") as f:
                    f.write(valid)
                if content is None:
                    os.remove(path)
                else:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(content)
                run = run_worker("render", folder)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.errors, [message])
                self.assertEqual(run.records[-1], {"error": message})
                for output in ("depth.mp4", "depth-mini.mp4", "track-positions.json"):
                    self.assertFalse(os.path.exists(os.path.join(folder, output)), output)


if __name__ == "__main__":
    unittest.main()

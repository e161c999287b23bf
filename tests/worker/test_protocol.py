import json
import os
import shutil
import signal
import subprocess
import unittest

from support import HOOKED_WORKER, WORKER, Figure, Scene, clip_folder, fraction_box, mark, run_worker, selection, \
    worker_command, worker_environment

FIGURE = Figure(x="40+2*n", y="40")


def short_clip():
    box = fraction_box(FIGURE.box(0), 160, 128)
    return clip_folder(160, 128, [Scene(24, "0x303030", [FIGURE])], selection([(24, [mark(0, box)])]))


class InjectionTest(unittest.TestCase):
    def setUp(self):
        self.folder = short_clip()
        self.addCleanup(shutil.rmtree, self.folder)

    def outputs(self):
        return sorted(set(os.listdir(self.folder)) - {"source.mp4", "clip.json", "selection.json"})

    def test_failure_injection_and_command_line(self):
        hooks = {"KIVO_WORKER_FAIL": "注入的失败", "KIVO_WORKER_SILENT": "1", "KIVO_WORKER_WRONG_FRAMES": "1"}
        cases = [
            ("failure in every mode", HOOKED_WORKER, "render", {"KIVO_WORKER_FAIL": "注入的失败"}, 1, ["注入的失败"], []),
            ("failure aimed at this mode", HOOKED_WORKER, "analyze",
             {"KIVO_WORKER_FAIL": "注入的失败", "KIVO_WORKER_INJECT_MODE": "analyze"}, 1, ["注入的失败"], []),
            ("failure aimed at another mode", HOOKED_WORKER, "analyze",
             {"KIVO_WORKER_FAIL": "注入的失败", "KIVO_WORKER_INJECT_MODE": "render"}, 0, [], []),
            ("silence aimed at another mode", HOOKED_WORKER, "analyze",
             {"KIVO_WORKER_SILENT": "1", "KIVO_WORKER_INJECT_MODE": "render"}, 0, [], []),
            ("empty hooks are off", HOOKED_WORKER, "analyze", {"KIVO_WORKER_FAIL": "", "KIVO_WORKER_SILENT": ""}, 0,
             [], []),
            ("unknown mode", HOOKED_WORKER, "preview", {}, 1, ["本地模型不支持该操作，请更新应用"], []),
            ("the shipped worker has no hooks", WORKER, "analyze", hooks, 0, [], []),
        ]
        for name, script, mode, env, status, errors, outputs in cases:
            with self.subTest(name):
                run = run_worker(mode, self.folder, env, script=script)
                self.assertEqual(run.status, status, run.stderr)
                self.assertEqual(run.errors, errors)
                if errors:
                    self.assertEqual(run.records[-1], {"error": errors[0]})
                self.assertEqual(self.outputs(), outputs)

    def test_missing_arguments_give_an_error_record(self):
        command = worker_command("analyze", self.folder)[:-2]
        done = subprocess.run(command, env=worker_environment(), capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout.decode().splitlines(), ['{"error":"本地模型不支持该操作，请更新应用"}'])

    def test_silent_worker_prints_nothing_until_killed(self):
        worker = subprocess.Popen(worker_command("render", self.folder, script=HOOKED_WORKER), cwd=self.folder,
                                  env=worker_environment({"KIVO_WORKER_SILENT": "1"}), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(worker.wait)
        self.addCleanup(worker.kill)
        self.assertEqual(worker.stderr.readline().decode().strip(), "worker: silent until killed")
        self.assertIsNone(worker.poll())
        worker.send_signal(signal.SIGTERM)
        stdout, _ = worker.communicate(timeout=30)
        self.assertEqual(stdout, b"")
        self.assertEqual(worker.returncode, -signal.SIGTERM)
        self.assertEqual(self.outputs(), [])


class RecordsTest(unittest.TestCase):
    def test_every_line_is_a_record_and_stages_come_in_order(self):
        folder = short_clip()
        self.addCleanup(shutil.rmtree, folder)
        for mode, stages in [("analyze", ["analyzing"]), ("render", ["loading", "tracking", "depth", "encoding"])]:
            with self.subTest(mode):
                run = run_worker(mode, folder)
                self.assertEqual(run.status, 0, run.stderr)
                for line in run.lines:
                    record = json.loads(line)
                    self.assertEqual(line, json.dumps(record, ensure_ascii=False, separators=(",", ":")))
                    self.assertEqual(list(record), ["stage", "frames", "total"])
                    self.assertTrue(0 <= record["frames"] <= record["total"] < 2**32, record)
                seen = [r["stage"] for r in run.progress]
                self.assertEqual(sorted(set(seen), key=seen.index), stages)
                self.assertEqual(seen, sorted(seen, key=stages.index), "a stage came back after the next one")
                for stage in stages:
                    done = [r["frames"] for r in run.progress if r["stage"] == stage]
                    self.assertEqual(done, sorted(done), stage)
                    last = [r for r in run.progress if r["stage"] == stage][-1]
                    self.assertEqual(last["frames"], last["total"], stage)


if __name__ == "__main__":
    unittest.main()

"""The local model's worker with test hooks, started as the worker is:

    python3 -I -B -X utf8 hooked_worker.py MODE FOLDER RUNTIME FFMPEG

Hooks, read from the environment (unset or empty means off):
    KIVO_WORKER_FAIL=TEXT        print {"error": TEXT} and exit 1 before doing anything
    KIVO_WORKER_SILENT=1         print nothing and wait until killed
    KIVO_WORKER_WRONG_FRAMES=1   render depth.mp4 (and depth-mini.mp4) five frames short
    KIVO_WORKER_INJECT_MODE=M    apply the hooks above only when MODE is M

The shipped worker reads none of them. A link to this file stands in for worker.py in the
program's tests.
"""

import importlib.machinery
import os
import signal
import sys
import types

WORKER = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "resources", "video-replacement",
                      "worker.py")
WRONG_FRAMES_SHORTFALL = 5


def load_worker():
    module = types.ModuleType("worker")
    module.__file__ = WORKER
    sys.modules["worker"] = module
    importlib.machinery.SourceFileLoader("worker", WORKER).exec_module(module)
    return module


def injected(name, mode):
    wanted = os.environ.get("KIVO_WORKER_INJECT_MODE")
    if wanted and wanted != mode:
        return None
    return os.environ.get(name) or None


def with_hooks(worker):
    plain_run = worker.run
    plain_frame_count = worker.depth_frame_count

    def run(argv, records):
        if len(argv) != 5:
            return plain_run(argv, records)
        mode = argv[1]
        failure = injected("KIVO_WORKER_FAIL", mode)
        if failure is not None:
            raise worker.WorkerError(failure)
        if injected("KIVO_WORKER_SILENT", mode) == "1":
            print("worker: silent until killed", file=sys.stderr, flush=True)
            while True:
                signal.pause()
        if injected("KIVO_WORKER_WRONG_FRAMES", mode) == "1":
            worker.depth_frame_count = lambda frames: max(1, plain_frame_count(frames) - WRONG_FRAMES_SHORTFALL)
        return plain_run(argv, records)

    worker.run = run
    return worker


if __name__ == "__main__":
    sys.exit(with_hooks(load_worker()).main(sys.argv))

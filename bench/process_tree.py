"""Runs a command and measures it with all its descendants: wall time, processor time (user and
system, of it and the children it waited for) and the peak of the summed resident memory of the
whole tree, sampled every few milliseconds."""

import dataclasses
import os
import subprocess
import threading
import time

SAMPLE_SECONDS = 0.02
PAGE = os.sysconf("SC_PAGE_SIZE")


@dataclasses.dataclass
class Cost:
    seconds: float
    cpu: float
    peak_mib: float


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    todo += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


def resident(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE
    except (OSError, IndexError, ValueError):
        return 0


def measure(command, env=None, cwd=None, on_line=None):
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], sum(resident(p) for p in descendants(process.pid)))
            done.wait(SAMPLE_SECONDS)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    for line in process.stdout:
        if on_line:
            on_line(time.monotonic() - start, line)
    _, status, usage = os.wait4(process.pid, 0)
    done.set()
    sampler.join()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{command[0]} failed with {os.waitstatus_to_exitcode(status)}")
    return Cost(time.monotonic() - start, usage.ru_utime + usage.ru_stime, peak[0] / 2**20)


def transcode_floor(ffmpeg, source, out):
    """The plain FFmpeg decode and 30 fps encode the render is held against."""
    return measure([ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-an", "-vf",
                    "fps=30", "-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p", "-threads",
                    "4", out])

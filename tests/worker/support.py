"""Fixtures of the worker tests: the worker's command line, clips drawn by FFmpeg's lavfi, and the
checks the program applies to the depth reference."""

import dataclasses
import importlib.util
import json
import os
import subprocess
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MODEL_DIR = os.path.join(ROOT, "resources", "video-replacement")
WORKER = os.path.join(MODEL_DIR, "worker.py")
# The worker with the test hooks of its environment (hooked_worker.py says which).
HOOKED_WORKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hooked_worker.py")
PACKER = os.path.join(ROOT, "scripts", "pack-worker-runtime")
PYTHON = "/usr/bin/python3"
FFMPEG = "/usr/bin/ffmpeg"
FPS = 24


def load_worker_module():
    spec = importlib.util.spec_from_file_location("worker", WORKER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def worker_environment(extra=None):
    env = dict(os.environ, OPENCV_FFMPEG_CAPTURE_OPTIONS="threads;2", OMP_NUM_THREADS="4")
    env.update(extra or {})
    return env


@dataclasses.dataclass
class Run:
    status: int
    lines: list  # every line of standard output
    stderr: str

    @property
    def records(self):
        return [json.loads(line) for line in self.lines]

    @property
    def progress(self):
        return [r for r in self.records if "stage" in r]

    @property
    def errors(self):
        return [r["error"] for r in self.records if "error" in r]


def worker_command(mode, folder, interpreter=None, script=WORKER):
    program = [interpreter] if interpreter else [PYTHON]
    return program + ["-I", "-B", "-X", "utf8", script, mode, folder, "/nonexistent-runtime", FFMPEG]


def run_worker(mode, folder, env=None, interpreter=None, cpus=None, script=WORKER):
    """Runs the worker as the program launches it; `cpus`, when given, are the only processors it and
    its children may run on."""
    pin = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
    done = subprocess.run(worker_command(mode, folder, interpreter, script), cwd=folder, env=worker_environment(env),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=240, preexec_fn=pin)
    return Run(done.returncode, done.stdout.decode("utf-8").splitlines(), done.stderr.decode("utf-8", "replace"))


# ---------------------------------------------------------------------------------------------
# Clips


@dataclasses.dataclass
class Figure:
    """A bright body with a narrower head on top, drawn by overlays; x and y are lavfi expressions
    of the scene's frame number n (arithmetic and max) for the body's top-left corner."""

    x: str
    y: str
    width: int = 32
    height: int = 72
    colour: str = "0xe8e8e8"

    def corner(self, n):
        return eval_expression(self.x, n), eval_expression(self.y, n)

    def head(self):
        return self.width // 2, self.width // 2

    def box(self, n):
        """Left, top, right, bottom in pixels of body and head together."""
        x, y = self.corner(n)
        return x, y - self.head()[1], x + self.width, y + self.height

    def centre(self, n):
        left, top, right, bottom = self.box(n)
        return (left + right) / 2, (top + bottom) / 2


@dataclasses.dataclass
class Scene:
    frames: int
    background: str
    figures: list


def lavfi_expression(text):
    """Overlay's own frame number runs one ahead of the frame it draws; the time does not."""
    return text.replace("n", "round(t*24)")


def eval_expression(text, n):
    """A lavfi expression of n as overlay places it: whole pixels, even on 4:2:0 pictures."""
    return int(eval(text, {"__builtins__": {}}, {"n": n, "max": max})) & ~1


# The encoder's output depends on its thread count; a fixed count gives every machine the same
# clips.
CLIP_ENCODE = ["-c:v", "libx264", "-threads", "4", "-preset", "ultrafast", "-crf", "16"]


def make_clip(path, width, height, scenes):
    """Writes a 24 fps H.264 clip of the scenes one after the other, with a little moving grain as a
    camera would add, in the working form the import leaves."""
    inputs, chains, labels = [], [], []
    for s, scene in enumerate(scenes):
        seconds = (scene.frames + 2) / FPS
        inputs += ["-f", "lavfi", "-i", f"color=c={scene.background}:s={width}x{height}:r={FPS}:d={seconds}"]
        current = f"[{len(inputs) // 4 - 1}:v]"
        for f, figure in enumerate(scene.figures):
            head_w, head_h = figure.head()
            inputs += ["-f", "lavfi", "-i", f"color=c={figure.colour}:s={figure.width}x{figure.height}:r={FPS}:d={seconds}"]
            body = len(inputs) // 4 - 1
            inputs += ["-f", "lavfi", "-i", f"color=c={figure.colour}:s={head_w}x{head_h}:r={FPS}:d={seconds}"]
            head = len(inputs) // 4 - 1
            x, y = lavfi_expression(figure.x), lavfi_expression(figure.y)
            chains.append(f"{current}[{body}:v]overlay=x='{x}':y='{y}'[s{s}b{f}]")
            chains.append(f"[s{s}b{f}][{head}:v]overlay=x='{x}+{(figure.width - head_w) // 2}'"
                          f":y='{y}-{head_h}'[s{s}f{f}]")
            current = f"[s{s}f{f}]"
        chains.append(f"{current}trim=end_frame={scene.frames},setpts=PTS-STARTPTS[s{s}]")
        labels.append(f"[s{s}]")
    chains.append("".join(labels) + f"concat=n={len(scenes)}:v=1,noise=alls=5:allf=t,format=yuv420p[out]")
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y"] + inputs
                   + ["-filter_complex", ";".join(chains), "-map", "[out]"] + CLIP_ENCODE + ["-r", str(FPS), path],
                   check=True, stdin=subprocess.DEVNULL)


def lavfi_clip(path, graph, frames):
    """Writes `frames` frames of a lavfi source graph as the working form."""
    subprocess.run([FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph,
                    "-frames:v", str(frames), "-pix_fmt", "yuv420p"] + CLIP_ENCODE + [path],
                   check=True, stdin=subprocess.DEVNULL)


def clip_folder(width, height, scenes, selection=None):
    """A temporary clip folder as the import leaves it: source.mp4 and clip.json, and selection.json
    when given."""
    folder = tempfile.mkdtemp(prefix="kivo-worker-")
    make_clip(os.path.join(folder, "source.mp4"), width, height, scenes)
    frames = sum(s.frames for s in scenes)
    cuts = [sum(s.frames for s in scenes[:i]) for i in range(len(scenes))]
    write_json(os.path.join(folder, "clip.json"), {"id": "00000000-0000-4000-8000-000000000000", "name": "t.mp4",
                                                   "frames": frames, "width": width, "height": height, "cuts": cuts})
    if selection is not None:
        write_json(os.path.join(folder, "selection.json"), selection)
    return folder


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, separators=(",", ":"), sort_keys=True)


def mark(frame, box, track=1, person=1):
    return {"box": list(box), "frame": frame, "person": person, "track": track}


def fraction_box(box, width, height):
    left, top, right, bottom = box
    return [left / width, top / height, right / width, bottom / height]


def selection(shots):
    """shots: (end, marks) pairs."""
    return {"numbered": False, "personCount": 1, "shots": [{"end": end, "marks": marks} for end, marks in shots]}


# ---------------------------------------------------------------------------------------------
# The program's checks on depth.mp4


def framecrc(path, limit=451):
    done = subprocess.run([FFMPEG, "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-i", path,
                           "-map", "0:V:0", "-c:v", "copy"] + (["-frames:v", str(limit)] if limit else [])
                          + ["-f", "framecrc", "pipe:1"], capture_output=True, check=True)
    return done.stdout.decode()


def video_size(text):
    for line in text.splitlines():
        if line.startswith("#dimensions 0:"):
            width, height = line.split(":", 1)[1].strip().split("x")
            return int(width), int(height)
    return None


def reference_timing(text, source_frames):
    """True when the packets form an exact 30 fps sequence of ceil(frames × 30 / 24) ± 1 packets."""
    unit = None
    times = []
    for line in text.splitlines():
        if line.startswith("#tb 0:"):
            numerator, denominator = (int(v) for v in line.split(":", 1)[1].strip().split("/"))
            if unit is None:
                if numerator * 30 < 1 or denominator % (numerator * 30):
                    return False
                unit = denominator // (numerator * 30)
        elif not line.startswith("#"):
            fields = line.split(",")
            if unit is None or len(fields) < 4 or int(fields[3]) != unit:
                return False
            times.append(int(fields[2]))
    expected = -(-source_frames * 30 // 24)
    if not 150 <= len(times) <= 450 or abs(len(times) - expected) > 1:
        return False
    return sorted(times) == [i * unit for i in range(len(times))]


def packet_count(path):
    return sum(1 for line in framecrc(path, limit=None).splitlines() if not line.startswith("#"))

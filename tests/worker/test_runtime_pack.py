import hashlib
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import zipfile

from support import PACKER, PYTHON, Figure, Scene, clip_folder, run_worker

LAUNCHER = "python/bin/python3.12"


def pack():
    out = tempfile.mkdtemp(prefix="kivo-runtime-")
    subprocess.run([PYTHON, PACKER, out], check=True)
    return out


def unpack(archive, target):
    """Unpacks the way the program does: execute bits become 0755, everything else keeps defaults."""
    with zipfile.ZipFile(archive) as z:
        for entry in z.infolist():
            path = os.path.join(target, entry.filename)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(z.read(entry))
            if (entry.external_attr >> 16) & 0o111:
                os.chmod(path, 0o755)


class RuntimePackTest(unittest.TestCase):
    def setUp(self):
        self.out = pack()
        self.addCleanup(shutil.rmtree, self.out)
        self.archive = os.path.join(self.out, "runtime.zip")

    def test_manifest_names_the_archive_and_this_platform(self):
        with open(os.path.join(self.out, "runtime.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        with open(self.archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(manifest, {"revision": digest, "target": "x86_64-unknown-linux-gnu"})

    def test_archive_is_the_same_on_every_build(self):
        again = pack()
        self.addCleanup(shutil.rmtree, again)
        for name in ("runtime.zip", "runtime.json"):
            with open(os.path.join(self.out, name), "rb") as a, open(os.path.join(again, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_launcher_is_a_plain_executable_file(self):
        with zipfile.ZipFile(self.archive) as z:
            entry = z.getinfo(LAUNCHER)
        mode = entry.external_attr >> 16
        self.assertTrue(stat.S_ISREG(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o755)

    def test_unpacked_launcher_runs_the_worker_with_debians_python(self):
        runtime = tempfile.mkdtemp(prefix="kivo-runtime-")
        self.addCleanup(shutil.rmtree, runtime)
        unpack(self.archive, runtime)
        # A python3 found first on the search path must not be the one that runs.
        decoy = tempfile.mkdtemp(prefix="kivo-decoy-")
        self.addCleanup(shutil.rmtree, decoy)
        with open(os.path.join(decoy, "python3"), "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexit 9\n")
        os.chmod(os.path.join(decoy, "python3"), 0o755)
        folder = clip_folder(96, 64, [Scene(48, "0x303030", [Figure(x="10+n", y="10", width=16, height=24)])])
        self.addCleanup(shutil.rmtree, folder)
        os.remove(os.path.join(folder, "clip.json"))
        run = run_worker("analyze", folder, {"PATH": decoy + os.pathsep + os.environ.get("PATH", "")},
                         interpreter=os.path.join(runtime, LAUNCHER))
        self.assertEqual(run.status, 0, run.stderr)
        with open(os.path.join(folder, "clip.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"frames": 48, "width": 96, "height": 64, "cuts": [0]})


if __name__ == "__main__":
    unittest.main()

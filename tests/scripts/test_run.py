"""`make run` and scripts/run: what they say and do before the window opens."""

import os
import signal
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KIVO_BUILD_DIR", SOURCE / "build"))


def environment(**changes):
    """This process's environment without a display or an outer make, with the changes."""
    env = {
        key: value
        for key, value in os.environ.items()
        if key not in ("DISPLAY", "WAYLAND_DISPLAY", "MAKEFLAGS", "MAKELEVEL", "MFLAGS")
    }
    env.update(changes)
    return env


def run_bounded(args, env, timeout):
    """Runs the command in a process group of its own; one that outlasts the time-out is ended
    with everything it started (a build it should not have begun, say) and counts as failed."""
    with subprocess.Popen(
        args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True
    ) as child:
        try:
            stdout, stderr = child.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
            raise
    return subprocess.CompletedProcess(args, child.returncode, stdout, stderr)


class WithoutDisplay(unittest.TestCase):
    def assert_refused(self, run):
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("No graphical display", run.stderr)
        self.assertIn("xvfb-run -a make run", run.stderr)
        self.assertIn("没有图形显示", run.stderr)

    def test_make_run_refuses_before_installing_or_building(self):
        with tempfile.TemporaryDirectory() as folder:
            build = Path(folder) / "build"
            run = run_bounded(
                ["make", "-C", str(SOURCE), "--no-print-directory", "run", f"BUILD={build}"],
                env=environment(),
                timeout=120,
            )
            self.assert_refused(run)
            self.assertNotIn("bootstrap", run.stdout + run.stderr)
            self.assertFalse(build.exists())

    def test_scripts_run_refuses_before_starting_anything(self):
        with tempfile.TemporaryDirectory() as folder:
            data = Path(folder) / "sim-data"
            run = run_bounded(
                [str(SOURCE / "scripts" / "run")],
                env=environment(BUILD=str(BUILD), KIVO_SIM_DATA=str(data)),
                timeout=60,
            )
            self.assert_refused(run)
            self.assertFalse(data.exists())


class StandInPortTaken(unittest.TestCase):
    def test_ends_at_once_with_the_stand_ins_reason(self):
        with socket.socket() as held, tempfile.TemporaryDirectory() as folder:
            held.bind(("127.0.0.1", 0))
            held.listen()
            run = run_bounded(
                [str(SOURCE / "scripts" / "run")],
                env=environment(
                    DISPLAY=":kivo-test-no-such-display",
                    BUILD=str(BUILD),
                    SIM_PORT=str(held.getsockname()[1]),
                    KIVO_SIM_DATA=str(Path(folder) / "sim-data"),
                ),
                timeout=60,
            )
        self.assertEqual(run.returncode, 1)
        self.assertIn("云服务替身无法启动", run.stderr)
        self.assertIn("The cloud stand-in did not start", run.stderr)


if __name__ == "__main__":
    unittest.main()

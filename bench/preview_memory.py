#!/usr/bin/env python3
"""Peak memory of blinkorb-preview on a 4096x4096 screen, beside its goal:
about two copies of the screen (64 MiB each), at most 160 MiB. Measures a run
from the built-in picture and one from a PNG, each writing every output.
Builds the tool first, in build/default or in the directory given as
BLINKORB_BUILD_DIR. Exits with status 1 when a run is over the goal."""

import os
import pathlib
import subprocess
import sys
import tempfile

GOAL_MIB = 160
SIZE = "4096x4096"

root = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(os.environ.get("BLINKORB_BUILD_DIR", root / "build/default"))
subprocess.run(["cmake", "--preset", "default", "-B", str(build)], cwd=root, check=True,
               stdout=subprocess.DEVNULL)
subprocess.run(["cmake", "--build", str(build), "--target", "blinkorb-preview"], cwd=root,
               check=True, stdout=subprocess.DEVNULL)
tool = build / "tools/blinkorb-preview"


def peak_mib(arguments):
    """Runs the tool and returns its peak resident memory in MiB."""
    process = subprocess.Popen([str(tool), *arguments])
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"preview_memory: {tool} {' '.join(arguments)} exited with {process.returncode}")
    return usage.ru_maxrss / 1024  # kilobytes on Linux


with tempfile.TemporaryDirectory() as directory:
    out = pathlib.Path(directory)
    outputs = ["--ticks", "40", "--out", str(out / "frame.png"), "--trace", str(out / "run.csv"),
               "--gif", str(out / "run.gif")]
    runs = {
        "built-in picture": ["--size", SIZE, *outputs],
        "picture from a PNG": ["--size", SIZE, "--picture", str(out / "frame.png"), *outputs],
    }
    over = False
    print(f"peak memory of blinkorb-preview --size {SIZE} (goal: at most {GOAL_MIB} MiB)")
    for name, arguments in runs.items():
        peak = peak_mib(arguments)
        over |= peak > GOAL_MIB
        print(f"  {name:<20} {peak:7.1f} MiB  {'ok' if peak <= GOAL_MIB else 'OVER'}")
    sys.exit(1 if over else 0)

#!/usr/bin/env python3
"""What writing each output costs in a whole fast-mode bake of 751,896 vertex records.

For each choice of outputs, bakes the large generated scene (make_large_scene.py) several
times and prints the median whole-process time and the share of it spent after the log's
"Saving results to file(s)..." line, i.e. writing, as a fraction of the time before it.
Target: every format adds under 10%.

    bench/scripts/output_formats.py [BAKER] [--runs N]

BAKER defaults to build/release/src/cli/vellordin-bake. Standard library only.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, os.pardir, os.pardir)
CHOICES = [
    ("shc doubles (default)", []),
    ("shc floats", ["--float32"]),
    ("npy doubles", ["--format", "npy"]),
    ("npy floats, 3 bands", ["--format", "npy", "--float32", "--bands", "3"]),
    ("glTF besides shc", ["--gltf", "large.glb"]),
    ("manifest besides shc", ["--manifest", "large.json"]),
]


def timed_bake(baker, folder, extra):
    start = time.perf_counter()
    saving = None
    process = subprocess.Popen([baker, "--seed", "1"] + extra + ["large.scene"], cwd=folder,
                               stdout=subprocess.PIPE, text=True)
    for line in process.stdout:
        if line.startswith("Saving results"):
            saving = time.perf_counter()
    if process.wait() != 0:
        sys.exit("the bake failed: %s" % extra)
    end = time.perf_counter()
    return end - start, end - saving, saving - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baker", nargs="?",
                        default=os.path.join(ROOT, "build", "release", "src", "cli",
                                             "vellordin-bake"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    baker = os.path.abspath(args.baker)
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, os.path.join(HERE, "make_large_scene.py"), folder],
                       check=True)
        print("%-24s %9s %9s %9s" % ("outputs", "whole s", "write s", "added"))
        for name, extra in CHOICES:
            runs = [timed_bake(baker, folder, extra) for _ in range(args.runs)]
            whole = statistics.median(r[0] for r in runs)
            write = statistics.median(r[1] for r in runs)
            before = statistics.median(r[2] for r in runs)
            print("%-24s %9.3f %9.3f %8.1f%%" % (name, whole, write, 100 * write / before))
            sys.stdout.flush()


if __name__ == "__main__":
    main()

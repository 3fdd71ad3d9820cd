#!/usr/bin/env python3
"""How long merging the shards of a 751,896-record bake takes, as a whole process.

Writes the large scene of make_large_scene.py, bakes it in fast mode as 3 shards, then times
`vellordin-bake --merge` (reading the scene and the shards, writing the coefficient files)
several times and prints the median. Target: under a second. Standard library only.

    bench/scripts/merge_speed.py [BAKER] [--runs N]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, os.pardir, os.pardir)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baker", nargs="?",
                        default=os.path.join(ROOT, "build", "release", "src", "cli",
                                             "vellordin-bake"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="vellordin-merge-bench-")
    subprocess.run([os.path.join(HERE, "make_large_scene.py"), folder], check=True,
                   stdout=subprocess.DEVNULL)
    bake = [args.baker, "--seed", "1", "--quiet"]
    for k in (1, 2, 3):
        subprocess.run(bake + ["--shard", "%d/3" % k, "large.scene"], cwd=folder, check=True)
    shards = ["large.scene.pass-0.shard-%d-of-3" % k for k in (1, 2, 3)]
    times = []
    for _ in range(args.runs):
        start = time.perf_counter()
        subprocess.run(bake + ["--merge"] + shards + ["large.scene"], cwd=folder, check=True)
        times.append(time.perf_counter() - start)
    print("merge of 751,896 records: median %.3f s (runs: %s)"
          % (statistics.median(times), ", ".join("%.3f" % t for t in times)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""How the noise of shadowed transfer falls with the sample count.

Bakes the bundled example with --shadowed at 900, 2,500, 10,000 and 40,000 samples over many
seeds and prints, for floor records in the sphere's penumbra (partly shadowed, where the noise
lives), the spread (standard deviation over seeds) of coefficient 0, relative to its mean.

    bench/scripts/noise_by_samples.py [BAKER] [--seeds N]

BAKER defaults to build/release/src/cli/vellordin-bake. Needs Debian's python3-numpy (hence
/usr/bin/python3). Takes a few minutes.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import numpy

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
SAMPLE_COUNTS = (900, 2500, 10000, 40000)


def bake(baker, folder, samples, seed):
    subprocess.run([baker, "--quiet", "--shadowed", "--format", "npy", "--samples", str(samples),
                    "--seed", str(seed), "example.scene"], cwd=folder, check=True)
    return numpy.load(os.path.join(folder, "floor.npy"))[:, 0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baker", nargs="?",
                        default=os.path.join(ROOT, "build", "release", "src", "cli",
                                             "vellordin-bake"))
    parser.add_argument("--seeds", type=int, default=16)
    args = parser.parse_args()
    baker = os.path.abspath(args.baker)

    with tempfile.TemporaryDirectory() as folder:
        for name in os.listdir(os.path.join(ROOT, "examples")):
            if name.endswith((".obj", ".scene")):
                shutil.copy(os.path.join(ROOT, "examples", name), folder)
        # The records to watch: those whose coefficient 0 at the finest setting lies between
        # 20% and 90% of the floor's unshadowed value.
        reference = bake(baker, folder, SAMPLE_COUNTS[-1], 1)
        open_sky = reference.max()
        watched = numpy.flatnonzero((reference > 0.2 * open_sky) & (reference < 0.9 * open_sky))
        print("%d partly shadowed floor records, %d seeds each" % (len(watched), args.seeds))
        print("samples  relative spread of coefficient 0 (median over the records)")
        for samples in SAMPLE_COUNTS:
            runs = numpy.array([bake(baker, folder, samples, seed)[watched]
                                for seed in range(1, args.seeds + 1)])
            spread = runs.std(axis=0, ddof=1) / runs.mean(axis=0)
            print("%7d  %.4f%%" % (samples, 100 * numpy.median(spread)))
            sys.stdout.flush()


if __name__ == "__main__":
    main()

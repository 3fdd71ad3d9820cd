#!/usr/bin/env python3
"""What spreading a bake over local Dask workers costs against one process on every core.

Writes the 60,528-record sphere + torus + floor scene (build/release/bench/write_bench_scene),
then bakes it with self-shadowing and two bounces, alternately:
  - in one process: vellordin-bake --threads 2;
  - as shards on a LocalCluster of WORKERS single-threaded worker processes
    (vellordin.distributed.bake with SHARDS shards, threads=1 per task), the cluster started
    beforehand, as a farm's would be.
Prints each run and the median ratio of the spread bake's wall-clock time over the single one,
and of its processor time (the workers' and the client's) over the single one's, which a
machine shared with other work disturbs less; checks that both wrote the same bytes. Target:
at most 1.15 with 3 workers on 2 cores.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/scripts/spread_overhead.py \
        [--workers 3] [--shards 3] [--runs 3] [--keep-workers] [--quiet-dask]

Each spread bake starts on fresh workers (a new local cluster), so that what they keep
between rounds (the scene, its hierarchies, each shard's hits) serves only the rounds of that
bake; --keep-workers keeps one cluster, whose workers keep it from one bake to the next.

The spread bake's processor time is counted from the moment the fresh workers are up,
so their start-up and Dask's imports are not in it (a farm's workers are already running);
what is in it: the workers' whole processes (the bake's threads, Dask's event loop, its
profiler and monitors), and this process, which holds the client, the scheduler and the
workers' nannies. Dask's own share grows with the wall-clock time: each process's event loop
wakes every 20 ms. --quiet-dask starts the cluster with the lighter settings of
QUIET_DASK, which a farm that runs bakes can set in its Dask configuration
(docs/distributed.md).
"""

import argparse
import hashlib
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, os.pardir, os.pardir, "build", "release")
OPTIONS = dict(seed=1, mode="self-shadowed", bounces=2)
QUIET_DASK = {
    "distributed.admin.tick.interval": "500ms",
    "distributed.admin.system-monitor.interval": "2s",
    "distributed.worker.memory.monitor-interval": "1s",
    "distributed.worker.profile.enabled": False,
}


def digest(folder):
    h = hashlib.sha256()
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".shc")):
        with open(os.path.join(folder, name), "rb") as f:
            h.update(f.read())
        os.remove(os.path.join(folder, name))
    return h.hexdigest()


def process_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def process_system_seconds():
    return resource.getrusage(resource.RUSAGE_SELF).ru_stime


def children_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def workers_seconds(client, of=process_seconds):
    return sum(client.run(of).values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--shards", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep-workers", action="store_true")
    parser.add_argument("--quiet-dask", action="store_true")
    args = parser.parse_args()

    import dask
    import vellordin.distributed
    from dask.distributed import Client, LocalCluster

    if args.quiet_dask:
        dask.config.set(QUIET_DASK)

    baker = os.path.join(BUILD, "src", "cli", "vellordin-bake")
    folder = tempfile.mkdtemp(prefix="vellordin-spread-bench-")
    subprocess.run([os.path.join(BUILD, "bench", "write_bench_scene"), "shadow", "60528", folder],
                   check=True)
    os.chdir(folder)
    def start_cluster():
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        return cluster, Client(cluster)

    cluster, client = start_cluster()
    ratios = []
    cpu_ratios = []
    for run in range(args.runs):
        start = time.perf_counter()
        cpu_start = children_seconds()
        subprocess.run([baker, "--seed", "1", "--self-shadow", "--bounces", "2", "--threads", "2",
                        "--quiet", "bench.scene"], check=True)
        single = time.perf_counter() - start
        single_cpu = children_seconds() - cpu_start
        single_digest = digest(folder)
        if not args.keep_workers:
            # A new cluster rather than client.restart(), which on a loaded machine can leave
            # the workers closing twice and never back (Dask 2022.12).
            client.close()
            cluster.close()
            cluster, client = start_cluster()
        workers_start = workers_seconds(client)
        system_start = workers_seconds(client, process_system_seconds)
        client_start = process_seconds()
        start = time.perf_counter()
        vellordin.distributed.bake(client, "bench.scene", shards=args.shards, threads=1, **OPTIONS)
        spread = time.perf_counter() - start
        client_cpu = process_seconds() - client_start
        workers_cpu = workers_seconds(client) - workers_start
        workers_system = workers_seconds(client, process_system_seconds) - system_start
        spread_cpu = workers_cpu + client_cpu
        if digest(folder) != single_digest:
            sys.exit("the spread bake wrote other bytes than the single one")
        ratios.append(spread / single)
        cpu_ratios.append(spread_cpu / single_cpu)
        print("run %d: one process %.2f s (cpu %.2f s), %d workers x %d shards %.2f s (cpu %.2f s:"
              " workers %.2f, of it system %.2f, client %.2f), ratio %.3f (cpu %.3f)"
              % (run + 1, single, single_cpu, args.workers, args.shards, spread, spread_cpu,
                 workers_cpu, workers_system, client_cpu, ratios[-1], cpu_ratios[-1]))
    client.close()
    cluster.close()
    print("median ratio %.3f (cpu %.3f)"
          % (statistics.median(ratios), statistics.median(cpu_ratios)))


if __name__ == "__main__":
    main()

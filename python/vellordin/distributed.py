"""Bakes spread over processes and machines: one task per shard per pass, then a merge.

    from dask.distributed import Client
    import vellordin.distributed

    client = Client("tcp://scheduler:8786")          # or Client(LocalCluster(n_workers=3))
    vellordin.distributed.bake(client, "level.scene", shards=12, seed=1,
                               mode="self-shadowed", bounces=2)

Every record's direct transfer depends only on the scene, the seed and the settings, and each
bounce only on the pass before, so a bake splits into rounds: the direct pass as `shards`
tasks, a merge, then each bounce as `shards` tasks reading the merged pass before it, and a
last merge that writes the usual files. They are byte-identical to a bake in one process with
the same seed, however many shards and workers, and whichever worker runs which task: a task
that is run again (a worker lost in the middle of it) writes the same bytes, atomically.

The executor is anything with `submit(fn, *args, **kwargs)` returning futures with `result()`:
a `dask.distributed.Client` (which retries the tasks of a worker that dies) or a
`concurrent.futures` executor (see `bake_with_processes`). The scene, its meshes and the work
folder must be reachable under the same paths from every worker (a shared file system), and
the same version of Vellordin must be importable there; a shard of another version or bake is
refused by the merge.
"""

import concurrent.futures
import multiprocessing
import os
import shutil
import tempfile

__all__ = ["bake", "bake_with_processes"]


def _shard_task(base, scene, shard, shards, pass_index, previous, out, options):
    from vellordin import bake_shard

    return bake_shard(scene, shard, shards, pass_index=pass_index, previous=previous, out=out,
                      base=base, **options)


def _merge_task(base, scene, files, pass_out, options):
    from vellordin import merge_shards

    return merge_shards(scene, files, pass_out=pass_out, base=base, **options)


def _stops_when_cancelled(future):
    # A concurrent.futures future that is cancelled never starts, and one that has started is
    # not cancelled; other executors' cancel (Dask's) may leave a started task running on its
    # worker, where it would go on writing into the work folder.
    return isinstance(future, concurrent.futures.Future)


def _wait_for_round(futures):
    """Waits for every task of a round. When one fails, those not started are cancelled where
    that stops them, the others are waited for, and the first task's error that failed is
    raised: no task is left writing into a folder that is about to be removed."""
    for index, future in enumerate(futures):
        try:
            future.result()
        except Exception as error:
            first = error
            break
    else:
        return
    others = futures[:index] + futures[index + 1:]
    for future in others:
        if _stops_when_cancelled(future):
            future.cancel()
    for future in others:
        try:
            future.result()
        except BaseException:  # the first error is the one that counts
            pass
    raise first


def _placement(executor, futures):
    """For a Dask client: the worker that ran each of a round's tasks, as `submit` keywords
    that send the same shard of the next round there (another worker may still take it), where
    the worker kept the scene, its hierarchies and the shard's hits. Other executors place
    nothing."""
    who_has = getattr(executor, "who_has", None)
    if who_has is None or isinstance(executor, concurrent.futures.Executor):
        return [{} for _ in futures]
    try:
        holders = who_has(futures)
    except Exception:  # placement only saves time
        return [{} for _ in futures]
    placements = []
    for future in futures:
        workers = list(holders.get(future.key, ()))
        placements.append({"workers": workers[:1], "allow_other_workers": True}
                          if workers else {})
    return placements


def _remove_work_folder(work_folder):
    for name in os.listdir(work_folder):
        os.remove(os.path.join(work_folder, name))
    os.rmdir(work_folder)


def bake(executor, scene, *, shards, seed, mode="fast", bounces=0, albedo=0.5,
         albedo_by_name=None, materials=False, missing_textures="error", bands=4, samples=2500,
         threads=0, faces="quads", format="shc",
         float32=False, gltf=None, manifest=None, work_folder=None, keep=False, on_round=None,
         base=None, up=None, texels=None, half=False, uv=None, dilation=None,
         memory_budget=None):
    """Bakes `scene` as `shards` tasks per pass on `executor`, and writes the baker's files.

    The options are those of `vellordin.bake_files` (a coloured albedo or materials=True
    bakes three channels, as there; texels=(W, H) or {name: (W, H)} spreads the texels over the
    shards too, laid out by `uv` and `dilation`, and the last merge writes the textures, in half
    floats with half=True; `up` changes no coefficient, but the glTF file and the
    manifest follow it; `memory_budget` holds each task to it, in the process that runs the
    task, as vellordin-bake --memory-budget holds each shard); `seed` is required, since every task must draw the same
    samples. Relative mesh paths in the scene resolve against `base`
    (default: the working directory at the call), which every task is given: tasks of several
    bakes may share a worker's threads. Shard and merged-pass files go to `work_folder`
    (default: a new folder beside the scene, removed at the end unless `keep`).
    `on_round(pass_index, passes)` is called as each round is submitted. Returns the
    merged-pass files' folder when `keep`, else None. A failed task raises its error here,
    once the other tasks of its round have been cancelled or have ended; the files of a failed
    bake are left as they were.
    """
    if not isinstance(shards, int) or shards < 1:
        raise ValueError("shards must be a whole number from 1 up, not %r" % (shards,))
    if seed is None:
        raise ValueError("a spread bake needs a seed: every shard must draw the same samples")
    if half and texels is None:
        # As bake_files: refused before any shard is baked, not by the last merge.
        raise ValueError("half=True goes with texels")
    base = os.getcwd() if base is None else os.path.abspath(os.fspath(base))
    scene = os.path.abspath(os.fspath(scene))
    options = {"mode": mode, "bounces": bounces, "albedo": albedo,
               "albedo_by_name": albedo_by_name, "materials": materials,
               "missing_textures": missing_textures, "bands": bands, "samples": samples,
               "seed": seed, "threads": threads, "faces": faces, "up": up,
               "texels": texels, "uv": uv, "dilation": dilation,
               "memory_budget": memory_budget}
    outputs = {"format": format, "float32": float32, "half": half,
               "gltf": None if gltf is None else os.path.abspath(os.fspath(gltf)),
               "manifest": None if manifest is None else os.path.abspath(os.fspath(manifest))}
    made_folder = work_folder is None
    if made_folder:
        work_folder = tempfile.mkdtemp(prefix=".vellordin-shards-", dir=os.path.dirname(scene))
    work_folder = os.path.abspath(os.fspath(work_folder))
    try:
        previous = None
        placements = [{} for _ in range(shards)]
        passes = (bounces if mode != "fast" else 0) + 1
        for pass_index in range(passes):
            if on_round is not None:
                on_round(pass_index, passes)
            outs = [os.path.join(work_folder, "pass-%d.shard-%d-of-%d" % (pass_index, k + 1, shards))
                    for k in range(shards)]
            futures = [executor.submit(_shard_task, base, scene, k, shards, pass_index,
                                       previous, outs[k], options, **placements[k])
                       for k in range(shards)]
            _wait_for_round(futures)
            placements = _placement(executor, futures)
            last = pass_index == passes - 1
            merged = None if last else os.path.join(work_folder, "pass-%d.merged" % pass_index)
            merge_options = dict(options, **outputs) if last else options
            executor.submit(_merge_task, base, scene, outs, merged, merge_options).result()
            previous = merged
    except BaseException:
        # The error that stopped the bake is the one to see, not one of the clean-up.
        if made_folder and not keep:
            shutil.rmtree(work_folder, ignore_errors=True)
        raise
    if made_folder and not keep:
        _remove_work_folder(work_folder)
    return work_folder if keep else None


def bake_with_processes(scene, *, shards, workers=None, **options):
    """`bake` on a pool of `workers` local processes (default: one per core).

    The processes are started fresh (not forked from this one, whose threads a fork would not
    carry), and each task runs the engine on `threads` threads (default 0: every core), so
    `threads=1` with one worker per core is the even split.
    """
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=context) as pool:
        return bake(pool, scene, shards=shards, **options)

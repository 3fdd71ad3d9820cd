"""Bakes spread over worker processes give the single-process bake's files, byte for byte."""

import concurrent.futures
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest

import vellordin
import vellordin.distributed

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
EXAMPLE = os.path.join(ROOT, "examples")
MESHES = ("floor", "sphere", "torus", "block")

try:
    from dask.distributed import Client, LocalCluster
except ImportError as error:  # pragma: no cover - depends on the machine
    DASK_MISSING = "dask.distributed is not installed (Debian: python3-distributed): %s" % error
else:
    DASK_MISSING = None


class SpreadBakeCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vellordin-spread-")
        for name in MESHES:
            shutil.copy(os.path.join(EXAMPLE, name + ".obj"), self.folder)
        shutil.copy(os.path.join(EXAMPLE, "example.scene"), self.folder)
        self.scene = os.path.join(self.folder, "example.scene")
        self.old_folder = os.getcwd()
        # Mesh paths in the scene resolve against the working directory.
        os.chdir(self.folder)

    def tearDown(self):
        os.chdir(self.old_folder)
        shutil.rmtree(self.folder)

    def files(self):
        result = {}
        for name in MESHES:
            path = os.path.join(self.folder, name + ".shc")
            with open(path, "rb") as f:
                result[name] = f.read()
            os.remove(path)
        return result

    def single(self, **options):
        vellordin.bake_files(self.scene, **options)
        return self.files()

    def assertSameFiles(self, spread, single):
        for name in MESHES:
            self.assertTrue(spread[name] == single[name], name + ".shc differs")


class ProcessPoolTest(SpreadBakeCase):
    def test_process_pool_bake_equals_the_single_bake(self):
        options = dict(seed=3, mode="shadowed", bounces=1, samples=400, threads=1)
        single = self.single(**options)
        vellordin.distributed.bake_with_processes(self.scene, shards=3, workers=2, **options)
        self.assertSameFiles(self.files(), single)
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith(".vellordin")], [])

    def test_a_seed_is_required(self):
        with self.assertRaises(ValueError):
            vellordin.distributed.bake(None, self.scene, shards=2, seed=None)

    def test_up_reaches_the_glTF_file_as_in_the_single_bake(self):
        # The coefficients never depend on it; the export's upright root node does.
        options = dict(seed=4, samples=100, threads=1)
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for up, has_root in (("z", True), ("y", False)):
                with self.subTest(up=up):
                    single = os.path.join(self.folder, "single.glb")
                    spread = os.path.join(self.folder, "spread.glb")
                    vellordin.bake_files(self.scene, gltf=single, up=up, **options)
                    vellordin.distributed.bake(pool, self.scene, shards=2, gltf=spread, up=up,
                                               **options)
                    with open(single, "rb") as a, open(spread, "rb") as b:
                        single_bytes, spread_bytes = a.read(), b.read()
                    self.assertTrue(single_bytes == spread_bytes, "the .glb files differ")
                    self.assertEqual(b'"z up"' in spread_bytes, has_root)
            with self.assertRaisesRegex(ValueError, "x"):
                vellordin.distributed.bake(pool, self.scene, shards=2, up="x", **options)


class WarmWorkerTest(SpreadBakeCase):
    """Every task in this one process, one at a time, as on a worker that keeps the scene, its
    hierarchies and each shard's hits between rounds: the same bytes as one bake, and a mesh
    changed between bakes is read again."""

    def test_rounds_on_one_warm_worker_equal_the_single_bake(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            for options in (dict(seed=12, mode="self-shadowed", bounces=3, samples=400),
                            dict(seed=12, mode="shadowed", bounces=2, samples=400)):
                with self.subTest(mode=options["mode"]):
                    single = self.single(**options)
                    for _ in range(2):  # the second bake finds everything kept
                        vellordin.distributed.bake(pool, self.scene, shards=2, threads=2,
                                                   **options)
                        self.assertSameFiles(self.files(), single)

    def test_bakes_one_after_another_on_a_worker_leave_nothing_to_the_next(self):
        # Each task's scene is copied into the one a task before it baked: a coloured bake's
        # channels, a bounce pass's sums must not reach the bakes after it.
        bakes = [dict(seed=14, mode="shadowed", bounces=2, samples=400,
                      albedo=(0.9, 0.5, 0.1), albedo_by_name={"torus": (0.2, 0.6, 0.3)}),
                 dict(seed=14, mode="shadowed", bounces=2, samples=400),
                 dict(seed=15, mode="fast")]
        singles = [self.single(**options) for options in bakes]
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            for options, single in zip(bakes, singles):
                with self.subTest(**options):
                    vellordin.distributed.bake(pool, self.scene, shards=2, threads=1, **options)
                    self.assertSameFiles(self.files(), single)

    def test_a_mesh_changed_between_bakes_is_read_again(self):
        options = dict(seed=13, mode="shadowed", bounces=2, samples=400)
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            vellordin.distributed.bake(pool, self.scene, shards=2, threads=1, **options)
            self.files()
            # The sphere's file now holds the torus: other geometry, the same name.
            shutil.copy(os.path.join(EXAMPLE, "torus.obj"), os.path.join(self.folder, "sphere.obj"))
            single = self.single(**options)
            vellordin.distributed.bake(pool, self.scene, shards=2, threads=1, **options)
            self.assertSameFiles(self.files(), single)


    def test_a_mesh_file_that_appears_between_bakes_is_read(self):
        # Missing at the first bake (a warning, and no file for it), there at the second.
        options = dict(seed=13, mode="shadowed", samples=400)
        block = os.path.join(self.folder, "block.obj")
        shutil.move(block, block + ".away")
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            vellordin.distributed.bake(pool, self.scene, shards=2, threads=1, **options)
            self.assertFalse(os.path.exists("block.shc"))
            for name in MESHES[:-1]:
                os.remove(name + ".shc")
            shutil.move(block + ".away", block)
            single = self.single(**options)
            vellordin.distributed.bake(pool, self.scene, shards=2, threads=1, **options)
            self.assertSameFiles(self.files(), single)

class ScriptedExecutor:
    """Runs tasks on a thread pool, as a Dask worker runs them on its threads; shard tasks go
    through script(shard, out, run) when given, and `running` counts tasks under way."""

    def __init__(self, pool, script=None):
        self.pool, self.script = pool, script
        self.running = 0
        self.lock = threading.Lock()

    def submit(self, fn, *args, **kwargs):
        def task():
            with self.lock:
                self.running += 1
            try:
                if self.script is not None and fn.__name__ == "_shard_task":
                    return self.script(args[2], args[6], lambda: fn(*args, **kwargs))
                return fn(*args, **kwargs)
            finally:
                with self.lock:
                    self.running -= 1

        return self.pool.submit(task)


class ColouredSpreadTest(SpreadBakeCase):
    def test_coloured_bakes_spread_on_threads_equal_the_single_bake(self):
        # The floor reflects the colour of its material, the torus a colour of its own.
        with open("floor.obj") as f:
            body = f.read()
        with open("floor.obj", "w") as f:
            f.write("mtllib floor.mtl\nusemtl red\n" + body)
        with open("floor.mtl", "w") as f:
            f.write("newmtl red\nKd 0.8 0.1 0.1\n")
        cases = [
            dict(albedo=(0.9, 0.5, 0.1), albedo_by_name={"torus": (0.2, 0.6, 0.3)}),
            dict(albedo=0.4, albedo_by_name={"torus": (0.2, 0.6, 0.3)}, materials=True),
        ]
        for colour in cases:
            with self.subTest(**colour):
                options = dict(seed=3, mode="shadowed", bounces=2, samples=400, threads=1,
                               **colour)
                single = self.single(**options)
                with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
                    vellordin.distributed.bake(ScriptedExecutor(pool), self.scene, shards=3,
                                               **options)
                self.assertSameFiles(self.files(), single)


class TexelSpreadTest(SpreadBakeCase):
    def test_a_texel_bake_spread_on_threads_equals_the_single_bake(self):
        cases = [
            # Every mesh gets a texture; with a bounce each reads the others' textures.
            dict(bounces=1, texels=(16, 8), half=True),
            # Textures by mesh name, over the first UV set, without dilation.
            dict(texels={"floor": (16, 8), "torus": (8, 8)}, uv=0, dilation=0),
        ]
        for texel_options in cases:
            with self.subTest(**texel_options):
                options = dict(seed=3, mode="shadowed", samples=100, threads=1, **texel_options)
                single = self.single(**options)
                textures = {}
                for name in MESHES:
                    if os.path.exists(name + ".texels.exr"):
                        with open(name + ".texels.exr", "rb") as f:
                            textures[name] = f.read()
                        os.remove(name + ".texels.exr")
                with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
                    vellordin.distributed.bake(ScriptedExecutor(pool), self.scene, shards=3,
                                               **options)
                self.assertSameFiles(self.files(), single)
                for name in MESHES:
                    path = name + ".texels.exr"
                    self.assertEqual(os.path.exists(path), name in textures, path)
                    if name in textures:
                        with open(path, "rb") as f:
                            self.assertTrue(f.read() == textures[name], path + " differs")
                        os.remove(path)

    def test_half_without_texels_is_refused_before_any_shard_is_baked(self):
        class Refusing:
            def submit(self, fn, *args, **kwargs):
                raise AssertionError("a task was submitted")

        with self.assertRaisesRegex(ValueError, "half=True goes with texels"):
            vellordin.distributed.bake(Refusing(), self.scene, shards=2, seed=1, half=True)


class MemoryBudgetSpreadTest(SpreadBakeCase):
    def test_every_task_is_held_to_the_budget_as_the_single_bake_is(self):
        options = dict(seed=3, mode="shadowed", bounces=1, samples=100, threads=1)
        single = self.single(**options)
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            vellordin.distributed.bake(pool, self.scene, shards=2, memory_budget="4G", **options)
            self.assertSameFiles(self.files(), single)
            for budget in ("1K", 1024):
                with self.subTest(budget=budget):
                    with self.assertRaisesRegex(
                        vellordin.MemoryBudgetError,
                        r"^Task failed - the bake needs .* records, more than its memory budget "
                        r"of 1\.0 KiB\.$",
                    ):
                        vellordin.distributed.bake(pool, self.scene, shards=2,
                                                   memory_budget=budget, **options)
                    with self.assertRaisesRegex(ValueError, "^memory_budget must be"):
                        vellordin.distributed.bake(pool, self.scene, shards=2,
                                                   memory_budget="1.5G", **options)
        self.assertEqual(sorted(n for n in os.listdir(self.folder) if not n.endswith(".obj")),
                         ["example.scene"])


class TwoFoldersCase(SpreadBakeCase):
    """Two copies of the example in folders a and b, b's meshes shuffled under the same names,
    so that a bake that reads the other folder's meshes writes other bytes. The working
    directory is neither."""

    def setUp(self):
        super().setUp()
        self.scenes = {}
        for folder, order in (("a", MESHES), ("b", MESHES[1:] + MESHES[:1])):
            path = os.path.join(self.folder, folder)
            os.mkdir(path)
            for name, source in zip(MESHES, order):
                shutil.copy(os.path.join(EXAMPLE, source + ".obj"),
                            os.path.join(path, name + ".obj"))
            shutil.copy(os.path.join(EXAMPLE, "example.scene"), path)
            self.scenes[folder] = os.path.join(path, "example.scene")

    def folder_files(self, folder):
        result = {}
        for name in MESHES:
            path = os.path.join(self.folder, folder, name + ".shc")
            with open(path, "rb") as f:
                result[name] = f.read()
            os.remove(path)
        return result

    def side_by_side(self, executor, options):
        """Serial bakes of a and b, then both spread bakes at once from two threads: each
        must write its serial bytes, in its own folder."""
        single = {}
        for folder, scene in self.scenes.items():
            vellordin.bake_files(scene, base=os.path.dirname(scene), **options)
            single[folder] = self.folder_files(folder)
        self.assertNotEqual(single["a"], single["b"])
        failures = []

        def run(scene):
            try:
                vellordin.distributed.bake(executor, scene, shards=3, threads=1,
                                           base=os.path.dirname(scene), **options)
            except BaseException as error:  # reported by the test thread
                failures.append(error)

        threads = [threading.Thread(target=run, args=(scene,)) for scene in self.scenes.values()]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        self.assertEqual(os.getcwd(), self.folder)
        for folder in self.scenes:
            self.assertSameFiles(self.folder_files(folder), single[folder])


class ThreadedWorkersTest(TwoFoldersCase):
    def test_two_bakes_on_the_threads_of_one_executor_keep_to_their_folders(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for options in (dict(seed=8, mode="shadowed", bounces=1, samples=400),
                            dict(seed=9, mode="fast", samples=900)):
                with self.subTest(mode=options["mode"]):
                    self.side_by_side(ScriptedExecutor(pool), options)

    def test_a_failed_shard_raises_its_error_once_its_siblings_have_ended(self):
        # Shard 1 fails at once and leaves a folder in the work folder, which a plain removal
        # of the work folder's files would trip over; its siblings take their time.
        def script(shard, out, run):
            if shard == 0:
                os.mkdir(out + ".scraps")
                raise RuntimeError("shard 1 cannot be baked")
            time.sleep(0.5)
            return run()

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            executor = ScriptedExecutor(pool, script)
            with self.assertRaisesRegex(RuntimeError, "^shard 1 cannot be baked$"):
                try:
                    vellordin.distributed.bake(executor, self.scenes["a"], shards=3, seed=1,
                                               base=os.path.join(self.folder, "a"))
                finally:
                    running = executor.running
        self.assertEqual(running, 0, "shard tasks still ran when the error was raised")
        leftovers = [n for n in os.listdir(os.path.join(self.folder, "a"))
                     if n.startswith(".vellordin") or n.endswith(".shc")]
        self.assertEqual(leftovers, [])


@unittest.skipIf(DASK_MISSING, DASK_MISSING)
class DaskTest(TwoFoldersCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_dask_bake_equals_the_single_bake(self):
        for shards, options in ((3, dict(seed=4, mode="self-shadowed", bounces=2, samples=400)),
                                (7, dict(seed=5, mode="fast", bands=3))):
            with self.subTest(shards=shards, mode=options["mode"]):
                single = self.single(**options)
                vellordin.distributed.bake(self.client, self.scene, shards=shards, threads=1,
                                           **options)
                self.assertSameFiles(self.files(), single)

    def test_two_bakes_in_one_cluster_keep_to_their_folders(self):
        self.side_by_side(self.client, dict(seed=10, mode="shadowed", samples=400))

    def test_a_worker_killed_in_a_pass_is_retried_without_changing_a_byte(self):
        # Enough work per shard that the kill lands while shards of the direct pass run.
        options = dict(seed=6, mode="self-shadowed", bounces=1, samples=6400)
        single = self.single(**options)
        failure = []

        def run():
            try:
                vellordin.distributed.bake(self.client, self.scene, shards=3, threads=1,
                                           **options)
            except BaseException as error:  # reported by the test thread
                failure.append(error)

        baker = threading.Thread(target=run)
        baker.start()
        killed = None
        deadline = time.monotonic() + 60
        while killed is None and baker.is_alive() and time.monotonic() < deadline:
            for address, keys in self.client.processing().items():
                if any("_shard_task" in str(key) for key in keys):
                    pid = self.client.run(os.getpid, workers=[address])[address]
                    os.kill(pid, signal.SIGKILL)
                    killed = address
                    break
            time.sleep(0.05)
        baker.join()
        self.assertIsNotNone(killed, "no shard was seen running")
        self.assertEqual(failure, [])
        self.assertSameFiles(self.files(), single)


if __name__ == "__main__":
    unittest.main()

"""Bakes spread over worker processes give the single-process bake's files, byte for byte."""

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


@unittest.skipIf(DASK_MISSING, DASK_MISSING)
class DaskTest(SpreadBakeCase):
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

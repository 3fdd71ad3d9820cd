"""The vellordin module held to the command-line tools: the same seed and options give the
bits vellordin-bake writes and the picture vellordin-render draws.

Run by ctest (python_module) with PYTHONPATH at the build tree's python folder and
VELLORDIN_BAKE, VELLORDIN_RENDER and VELLORDIN_TEST_FIXTURES in the environment.
"""

import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import unittest
import zlib

import numpy as np

import vellordin

FIXTURES = os.environ["VELLORDIN_TEST_FIXTURES"]
BAKE = os.environ["VELLORDIN_BAKE"]
RENDER = os.environ["VELLORDIN_RENDER"]


def read_png(path):
    """The pixels of an 8-bit RGB PNG file, as an array (height, width, 3)."""
    with open(path, "rb") as f:
        data = f.read()
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", body)
            assert (depth, colour) == (8, 2), "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = 3 * width
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - 3] if x >= 3 else 0
            b = previous[x]
            c = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                row[x] = (row[x] + pred) & 255
        rows.append(bytes(row))
        previous = row
    return np.frombuffer(b"".join(rows), np.uint8).reshape(height, width, 3)


class InSceneFolder(unittest.TestCase):
    """Each test in a fresh folder (mesh paths resolve against the working directory) holding
    pair.scene: a unit quad in z = 0 over a plate of four quads in z = -1, so that in the
    shadowed modes the quad shadows the plate: 6 + 24 records."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vellordin-python-")
        self.addCleanup(shutil.rmtree, self.folder)
        for name in ("quad.obj", "plate.obj", "pair.scene"):
            shutil.copy(os.path.join(FIXTURES, name), self.folder)
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(self.folder)

    def run_tool(self, tool, *arguments):
        result = subprocess.run([tool, *arguments], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def baker_files(self, *flags):
        """The bytes of quad's and plate's files from vellordin-bake --seed 1, removed again."""
        self.run_tool(BAKE, "--seed", "1", "--quiet", *flags, "pair.scene")
        extension = "npy" if "npy" in flags else "shc"
        files = []
        for mesh in ("quad", "plate"):
            path = f"{mesh}.{extension}"
            with open(path, "rb") as f:
                files.append(f.read())
            os.remove(path)
        return files


# (Scene.bake's keyword arguments, vellordin-bake's flags) that must agree bit for bit.
BAKES = [
    ({"mode": "fast"}, []),
    ({"mode": "shadowed"}, ["--shadowed"]),
    (
        {"mode": "self-shadowed", "bounces": 2, "albedo": 0.3, "albedo_by_name": {"plate": 0.9}},
        ["--self-shadow", "--bounces", "2", "--albedo", "0.3", "--albedo", "plate=0.9"],
    ),
    (
        {"mode": "shadowed", "bands": 2, "samples": 400},
        ["--shadowed", "--bands", "2", "--samples", "400"],
    ),
]


class BakeTest(InSceneFolder):
    def test_arrays_hold_the_bits_of_the_bakers_files(self):
        scene = vellordin.load_scene("pair.scene")
        self.assertEqual(scene.meshes, ["quad", "plate"])
        self.assertEqual(scene.record_counts, [6, 24])
        self.assertEqual(scene.paths, ["quad.obj", "plate.obj"])
        self.assertEqual(scene.warnings, [])
        for options, flags in BAKES:
            with self.subTest(**options):
                expected = self.baker_files(*flags)
                arrays = scene.bake(seed=1, **options)
                bands = options.get("bands", 4)
                self.assertEqual(len(arrays), 2)
                for array, records, file in zip(arrays, (6, 24), expected):
                    self.assertEqual(array.dtype, np.float64)
                    self.assertEqual(array.shape, (records, bands * bands))
                    self.assertTrue(array.flags.c_contiguous)
                    self.assertEqual(array.tobytes(), file)
                self.assertEqual(scene.last_seed, 1)

    def test_shadowed_plate_is_darker_than_in_fast_mode(self):
        scene = vellordin.load_scene("pair.scene")
        fast = scene.bake("fast", seed=1)[1]
        shadowed = scene.bake("shadowed", seed=1)[1]
        # The centre of the plate lies under the quad; coefficient 0 is the visible sky.
        self.assertTrue(np.all(shadowed[:, 0] <= fast[:, 0]))
        self.assertTrue(np.any(shadowed[:, 0] < fast[:, 0]))

    def test_bakes_on_several_threads_do_not_disturb_each_other(self):
        scenes = [vellordin.load_scene("pair.scene") for _ in range(3)]
        alone = scenes[0].bake("shadowed", seed=7)
        results = [None] * len(scenes)

        def bake(index):
            results[index] = scenes[index].bake("shadowed", seed=7, progress=lambda p, phase: None)

        threads = [threading.Thread(target=bake, args=(i,)) for i in range(len(scenes))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for result in results:
            for array, expected in zip(result, alone):
                self.assertEqual(array.tobytes(), expected.tobytes())

    def test_options_the_baker_refuses_raise_value_error(self):
        scene = vellordin.load_scene("pair.scene")
        cases = [
            ({"mode": "fast", "bounces": 1}, "fast mode has no occluders"),
            ({"mode": "smooth"}, "mode must be"),
            ({"mode": "shadowed", "bounces": 9}, "bounces must be"),
            ({"albedo": 1.5}, "albedo must be"),
            ({"mode": "shadowed", "bounces": 1, "albedo_by_name": {"crate": 0.2}},
             'albedo_by_name names "crate"'),
            ({"mode": "shadowed", "albedo": 0.8}, "^albedo: .* no bounces"),
            ({"albedo_by_name": {"plate": 0.2}}, "^albedo_by_name: .* no bounces"),
            ({"bands": 0}, "bands must be"),
            ({"samples": 1000}, "samples must be"),
            ({"seed": -1}, "seed must be"),
            ({"threads": -1}, "threads must be"),
            ({"threads": 1025}, "threads must be from 0 .* to 1024, not 1025"),
        ]
        for options, message in cases:
            with self.subTest(**options):
                with self.assertRaisesRegex(ValueError, message):
                    scene.bake(**options)
                with self.assertRaisesRegex(ValueError, message):
                    vellordin.bake_files("pair.scene", **options)
        self.assertEqual(sorted(os.listdir(".")), ["pair.scene", "plate.obj", "quad.obj"])


class ProgressTest(InSceneFolder):
    def test_reports_each_pass_in_order(self):
        scene = vellordin.load_scene("pair.scene")
        runs = {
            "bake": lambda progress: scene.bake("shadowed", bounces=2, seed=1, progress=progress),
            "bake_files": lambda progress: vellordin.bake_files(
                "pair.scene", mode="shadowed", bounces=2, seed=1, progress=progress
            ),
        }
        for name, run in runs.items():
            with self.subTest(name):
                reports = []
                run(lambda percent, phase: reports.append((percent, phase)))
                phases = [phase for _, phase in reports]
                self.assertEqual(
                    sorted(set(phases), key=phases.index),
                    ["direct", "bounce 1 of 2", "bounce 2 of 2"],
                )
                self.assertEqual(phases, sorted(phases, key=phases.index))  # none comes back
                percents = [percent for percent, _ in reports]
                self.assertEqual(percents, sorted(percents))
                self.assertTrue(0 <= percents[0] and percents[-1] <= 100)

    def test_false_from_the_callback_cancels_and_leaves_no_bake(self):
        scene = vellordin.load_scene("pair.scene")
        calls = []

        def stop(percent, phase):
            calls.append(percent)
            return False

        with self.assertRaises(vellordin.Cancelled):
            scene.bake("shadowed", seed=1, progress=stop)
        self.assertEqual(len(calls), 1)  # nothing is reported after the stop
        self.assertIsNone(scene.last_seed)
        with self.assertRaisesRegex(RuntimeError, "bake the scene first"):
            scene.write()
        with self.assertRaises(vellordin.Cancelled):
            vellordin.bake_files("pair.scene", seed=1, progress=stop)
        self.assertFalse(os.path.exists("quad.shc") or os.path.exists("plate.shc"))

    def test_an_exception_in_the_callback_stops_the_bake_and_propagates(self):
        scene = vellordin.load_scene("pair.scene")

        def fail(*arguments):
            raise ZeroDivisionError("from the callback")

        with self.assertRaisesRegex(ZeroDivisionError, "from the callback"):
            scene.bake(seed=1, progress=fail)
        with self.assertRaisesRegex(ZeroDivisionError, "from the callback"):
            vellordin.bake_files("pair.scene", seed=1, log=fail)
        self.assertIsNone(scene.last_seed)

    def test_ctrl_c_stops_the_bake_with_keyboard_interrupt(self):
        # The callback interrupts the process and waits until the main thread, which waits
        # for the bake, has run the handler: the stop then comes from the interrupt alone.
        handled = threading.Event()

        def handler(signum, frame):
            handled.set()
            raise KeyboardInterrupt

        previous = signal.signal(signal.SIGINT, handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)
        calls = []

        def interrupt(percent, phase):
            calls.append(percent)
            if len(calls) == 1:
                os.kill(os.getpid(), signal.SIGINT)
                handled.wait(30)  # a bound for a broken build, not a timing

        scene = vellordin.load_scene("pair.scene")
        whole = []
        scene.bake("shadowed", seed=1, progress=lambda p, phase: whole.append(p))
        with self.assertRaises(KeyboardInterrupt):
            scene.bake("shadowed", seed=1, progress=interrupt)
        # Stopped during the bake, not raised after it: the rest went unreported.
        self.assertLess(len(calls), len(whole))
        self.assertIsNone(scene.last_seed)


class FilesTest(InSceneFolder):
    def test_write_gives_the_bakers_bytes(self):
        # (Scene.write's keyword arguments, vellordin-bake's flags), after a shadowed bake.
        cases = [
            ({}, []),
            ({"format": "npy"}, ["--format", "npy"]),
            (
                {"format": "npy", "float32": True, "bands": 3},
                ["--format", "npy", "--float32", "--bands", "3"],
            ),
            ({"float32": True, "bands": 1}, ["--float32", "--bands", "1"]),
        ]
        scene = vellordin.load_scene("pair.scene")
        scene.bake("shadowed", seed=1)
        for options, flags in cases:
            with self.subTest(**options):
                expected = self.baker_files("--shadowed", *flags)
                extension = options.get("format", "shc")
                paths = scene.write(**options)
                self.assertEqual(paths, [f"quad.{extension}", f"plate.{extension}"])
                for path, file in zip(paths, expected):
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), file)

    def test_write_refuses_more_bands_than_the_bake_made(self):
        scene = vellordin.load_scene("pair.scene")
        scene.bake(seed=1, bands=2)
        with self.assertRaisesRegex(ValueError, "last bake made 2"):
            scene.write(bands=3)

    def test_a_file_that_cannot_be_written_raises_os_error_naming_it(self):
        scene = vellordin.load_scene("pair.scene")
        scene.bake(seed=1)
        os.mkdir("plate.shc")  # a folder where the file should go
        with self.assertRaises(IsADirectoryError) as raised:
            scene.write()
        self.assertEqual(raised.exception.filename, "plate.shc")

    def test_bake_files_is_the_baker(self):
        expected_log = self.run_tool(
            BAKE, "--seed", "1", "--shadowed", "--format", "npy", "pair.scene"
        )
        expected = {}
        for name in ("quad.npy", "plate.npy"):
            with open(name, "rb") as f:
                expected[name] = f.read()
            os.remove(name)
        lines, reports = [], []
        vellordin.bake_files(
            "pair.scene", mode="shadowed", seed=1, format="npy", log=lines.append,
            progress=lambda p, phase: reports.append(p),
        )
        self.assertEqual(lines, expected_log.splitlines())
        self.assertTrue(reports)
        for name, data in expected.items():
            with open(name, "rb") as f:
                self.assertEqual(f.read(), data)

    def test_bake_files_writes_the_bakers_texel_files(self):
        for flags, options, extension in (
            (["--texels", "8x4"], {"texels": (8, 4)}, "exr"),
            (["--texels", "8x4", "--half"], {"texels": (8, 4), "half": True}, "exr"),
            (["--texels", "6x6", "--format", "npy"], {"texels": (6, 6), "format": "npy"}, "npy"),
            (["--texels", "8x4", "--dilation", "0"], {"texels": (8, 4), "dilation": 0}, "exr"),
        ):
            with self.subTest(flags=flags):
                self.run_tool(BAKE, "--seed", "1", "--shadowed", "--quiet", *flags, "pair.scene")
                expected = {}
                for mesh in ("quad", "plate"):
                    name = f"{mesh}.texels.{extension}"
                    with open(name, "rb") as f:
                        expected[name] = f.read()
                    os.remove(name)
                vellordin.bake_files("pair.scene", mode="shadowed", seed=1, **options)
                for name, data in expected.items():
                    with open(name, "rb") as f:
                        self.assertTrue(f.read() == data, name + " differs")
        for bad in ((0, 4), (8, 16385)):
            with self.assertRaises(ValueError):
                vellordin.bake_files("pair.scene", seed=1, texels=bad)
        for bad in ({"texels": (8, 4), "dilation": -1}, {"texels": (8, 4), "dilation": 16385},
                    {"dilation": 2}):
            with self.assertRaises(ValueError):
                vellordin.bake_files("pair.scene", seed=1, **bad)

    def test_bake_files_takes_texel_sizes_by_mesh_name(self):
        self.run_tool(BAKE, "--seed", "1", "--quiet", "--texels", "plate=8x8", "pair.scene")
        with open("plate.texels.exr", "rb") as f:
            expected = f.read()
        os.remove("plate.texels.exr")
        vellordin.bake_files("pair.scene", seed=1, texels={"plate": (8, 8)})
        with open("plate.texels.exr", "rb") as f:
            self.assertTrue(f.read() == expected, "plate.texels.exr differs")
        self.assertFalse(os.path.exists("quad.texels.exr"))
        # "*" sizes every mesh not named, as a plain --texels WxH beside NAME=WxH.
        self.run_tool(BAKE, "--seed", "1", "--quiet", "--format", "npy", "--texels", "4x2",
                      "--texels", "plate=8x8", "pair.scene")
        expected = {}
        for mesh in ("plate", "quad"):
            with open(mesh + ".texels.npy", "rb") as f:
                expected[mesh] = f.read()
            os.remove(mesh + ".texels.npy")
        vellordin.bake_files("pair.scene", seed=1, format="npy",
                             texels={"*": (4, 2), "plate": (8, 8)})
        for mesh, data in expected.items():
            with open(mesh + ".texels.npy", "rb") as f:
                self.assertTrue(f.read() == data, mesh + ".texels.npy differs")
        with self.assertRaisesRegex(ValueError, "half=True goes with OpenEXR"):
            vellordin.bake_files("pair.scene", seed=1, format="npy", texels=(4, 4), half=True)

    def test_uv_and_dilation_reach_every_step_of_the_bake_as_the_bakers_options(self):
        # dilation=0 leaves the texels no triangle covers at 0, so a step that dropped it would
        # write other textures; uv is recorded in the shards, the merge and the manifest.
        flags = ["--shadowed", "--texels", "8x4", "--uv", "0", "--dilation", "0"]
        options = dict(mode="shadowed", seed=1, texels=(8, 4), uv=0, dilation=0)
        self.run_tool(BAKE, "--seed", "1", "--quiet", "--manifest", "baker.json", *flags,
                      "pair.scene")
        names = ["quad.shc", "plate.shc", "quad.texels.exr", "plate.texels.exr"]

        def take():
            data = {}
            for name in names:
                with open(name, "rb") as f:
                    data[name] = f.read()
                os.remove(name)
            return data

        expected = take()
        with open("baker.json") as f:
            expected_options = json.load(f)["options"]
        self.assertEqual(expected_options["texels"]["uv"], 0)
        vellordin.bake_files("pair.scene", manifest="python.json", **options)
        with open("python.json") as f:
            self.assertEqual(json.load(f)["options"], expected_options)
        self.assertTrue(take() == expected, "bake_files' files differ from the baker's")
        shards = [vellordin.bake_shard("pair.scene", k, 2, out=f"s{k}", **options)
                  for k in range(2)]
        vellordin.merge_shards("pair.scene", shards, **options)
        self.assertTrue(take() == expected, "the merged files differ from the baker's")
        # A merge without them is not the shards' bake.
        for left_out in ("uv", "dilation"):
            with self.subTest(left_out=left_out):
                given = {k: v for k, v in options.items() if k != left_out}
                with self.assertRaisesRegex(RuntimeError, "was baked with texel options "
                                            "--texels 8x4 --uv 0 --dilation 0, this bake uses"):
                    vellordin.merge_shards("pair.scene", shards, **given)
        # An OBJ file has one set of texture coordinates.
        with self.assertRaisesRegex(RuntimeError, 'uv 1: mesh "quad"'):
            vellordin.bake_files("pair.scene", seed=1, texels=(8, 4), uv=1)

    def test_texel_options_without_texels_are_refused_as_the_baker_refuses_them(self):
        shards = [vellordin.bake_shard("pair.scene", k, 2, out=f"s{k}", seed=1) for k in range(2)]
        for function, options, message in (
            (vellordin.bake_files, {"uv": 0}, "^uv goes with texels$"),
            (vellordin.bake_files, {"half": True}, "^half=True goes with texels$"),
            (vellordin.bake_files, {"texels": (8, 4), "uv": 2}, "^uv must be 0, 1 or None$"),
            (vellordin.bake_shard, {"uv": 1}, "^uv goes with texels$"),
            (vellordin.bake_shard, {"dilation": 0}, "^dilation goes with texels$"),
            (vellordin.bake_shard, {"half": True}, "^half=True goes with texels$"),
            (vellordin.merge_shards, {"uv": 0}, "^uv goes with texels$"),
            (vellordin.merge_shards, {"dilation": 0}, "^dilation goes with texels$"),
            (vellordin.merge_shards, {"half": True},
             "^half=True: the shard file s0 was baked without texels; leave half out$"),
        ):
            with self.subTest(function=function.__name__, **options):
                arguments = {vellordin.bake_shard: (0, 2), vellordin.merge_shards: (shards,)}
                with self.assertRaisesRegex(ValueError, message):
                    function("pair.scene", *arguments.get(function, ()), seed=1, **options)
                self.assertFalse(os.path.exists("quad.shc"))

    def test_bake_files_records_the_up_axis_and_keeps_the_coefficients(self):
        expected = self.baker_files()
        vellordin.bake_files("pair.scene", seed=1, up="y", manifest="bake.json")
        for name, data in zip(("quad.shc", "plate.shc"), expected):
            with open(name, "rb") as f:
                self.assertEqual(f.read(), data)
        with open("bake.json") as f:
            manifest = json.load(f)
        self.assertEqual(manifest["options"]["up"], "y")
        self.assertIn(" --up y ", manifest["repeat"])
        with self.assertRaisesRegex(ValueError, "up must be"):
            vellordin.bake_files("pair.scene", seed=1, up="x")

    def test_bake_files_on_several_threads_each_write_their_serial_bytes(self):
        # Each run in a folder of its own, its meshes named by absolute path; other seeds and
        # modes, so that runs sharing anything would show it.
        runs = [
            {"mode": "shadowed", "seed": 7, "bounces": 1},
            {"mode": "self-shadowed", "seed": 8},
            {"mode": "fast", "seed": 9, "samples": 900},
        ]
        scenes = []
        for index in range(len(runs)):
            folder = os.path.join(self.folder, f"run{index}")
            os.mkdir(folder)
            for name in ("quad.obj", "plate.obj"):
                shutil.copy(name, folder)
            scene = os.path.join(folder, "pair.scene")
            with open(scene, "w") as f:
                for mesh in ("quad", "plate"):
                    f.write(f'"{os.path.join(folder, mesh)}.obj" "{mesh}"\n')
            scenes.append(scene)

        def files(index):
            folder = os.path.dirname(scenes[index])
            data = []
            for name in ("quad.shc", "plate.shc"):
                with open(os.path.join(folder, name), "rb") as f:
                    data.append(f.read())
                os.remove(os.path.join(folder, name))
            return data

        serial = []
        for index, options in enumerate(runs):
            vellordin.bake_files(scenes[index], **options)
            serial.append(files(index))
        failures = []

        def bake(index):
            try:
                vellordin.bake_files(scenes[index], **runs[index], progress=lambda p, phase: None)
            except Exception as error:  # reported below, on the test's thread
                failures.append(error)

        for round in range(3):
            threads = [threading.Thread(target=bake, args=(i,)) for i in range(len(runs))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(failures, [])
            for index in range(len(runs)):
                with self.subTest(round=round, **runs[index]):
                    self.assertEqual(files(index), serial[index])

    def test_bake_files_failure_raises_the_tasks_failure_line(self):
        failure = "^Task failed - glTF file quad.obj would overwrite the mesh file"
        with self.assertRaisesRegex(RuntimeError, failure):
            vellordin.bake_files("pair.scene", gltf="quad.obj")


class InputErrorTest(InSceneFolder):
    def test_broken_files_raise_input_error_with_file_line_and_reason(self):
        with open("broken.obj", "w") as f:
            f.write("v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 5/1/1\n")
        with open("broken.scene", "w") as f:
            f.write('"quad.obj" "quad"\n"broken.obj" "broken"\n')
        with open("bad.scene", "w") as f:
            f.write('"quad.obj" "quad"\nno quotes here\n')
        cases = [("broken.scene", "broken.obj", 4), ("bad.scene", "bad.scene", 2)]
        for scene, file, line in cases:
            with self.subTest(scene):
                for load in (vellordin.load_scene, vellordin.bake_files):
                    with self.assertRaises(vellordin.InputError) as raised:
                        load(scene)
                    error = raised.exception
                    self.assertEqual((error.file, error.line), (file, line))
                    self.assertTrue(error.reason)
                    self.assertEqual(str(error), f"{file}:{line}: {error.reason}")
        self.assertFalse(os.path.exists("quad.shc"))

    def test_a_missing_mesh_file_is_a_warning(self):
        shutil.copy(os.path.join(FIXTURES, "missing.scene"), ".")
        scene = vellordin.load_scene("missing.scene")
        self.assertEqual(scene.record_counts, [6, 0])
        self.assertEqual(len(scene.warnings), 1)
        self.assertIn("absent.obj", scene.warnings[0])
        self.assertEqual([a.shape for a in scene.bake(seed=1)], [(6, 16), (0, 16)])
        self.assertEqual(scene.write(), ["quad.shc"])

    def test_mesh_paths_resolve_against_the_base_folder_given(self):
        # From another working directory: the base, not the working directory, decides.
        os.chdir(tempfile.gettempdir())
        scene_path = os.path.join(self.folder, "pair.scene")
        scene = vellordin.load_scene(scene_path, base=self.folder)
        self.assertEqual(scene.record_counts, [6, 24])
        self.assertEqual(scene.paths,
                         [os.path.join(self.folder, name) for name in ("quad.obj", "plate.obj")])
        without = vellordin.load_scene(scene_path)
        self.assertEqual(without.record_counts, [0, 0])
        self.assertIn("relative paths resolve against the working directory", without.warnings[0])


def write_png(path, width, height, rgb):
    """An 8-bit RGB PNG file of rows from the top, `rgb` bytes (height * width * 3)."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    stride = 3 * width
    raw = b"".join(b"\0" + rgb[y * stride : (y + 1) * stride] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


WALL_OBJ = """# A wall of 20 x 6 standing on the plate at x = 2, facing its larger side.
v 2 -10 -1
v 2 10 -1
v 2 10 5
v 2 -10 5
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn -1 0 0
f 1/1/1 4/4/1 3/3/1 2/2/1
"""


# (Scene.bake's keyword arguments, vellordin-bake's flags) of coloured bakes of room.scene,
# which must agree bit for bit in the arrays (records, 3, B^2) and the files.
COLOURED_BAKES = [
    ({"mode": "shadowed", "bounces": 1, "albedo": (0.9, 0.5, 0.1)},
     ["--shadowed", "--bounces", "1", "--albedo", "0.9,0.5,0.1"]),
    (
        {"mode": "self-shadowed", "bounces": 2, "albedo": 0.3,
         "albedo_by_name": {"wall": (0.2, 0.7, 0.4)}, "bands": 3},
        ["--self-shadow", "--bounces", "2", "--albedo", "0.3", "--albedo", "wall=0.2,0.7,0.4",
         "--bands", "3"],
    ),
    ({"mode": "shadowed", "bounces": 1, "albedo": {"wall": (1, 0, 0.5), "plate": 0.6}},
     ["--shadowed", "--bounces", "1", "--albedo", "wall=1,0,0.5", "--albedo", "plate=0.6"]),
]


class ColourTest(InSceneFolder):
    """room.scene: the plate and a wall standing on it, which light bounces between: 24 + 6
    records."""

    def setUp(self):
        super().setUp()
        with open("wall.obj", "w") as f:
            f.write(WALL_OBJ)
        with open("room.scene", "w") as f:
            f.write('"plate.obj" "plate"\n"wall.obj" "wall"\n')
        self.inputs = sorted(os.listdir("."))

    def room_files(self, *flags):
        """The bytes of plate's and wall's files from vellordin-bake --seed 1, removed again."""
        self.run_tool(BAKE, "--seed", "1", "--quiet", *flags, "room.scene")
        extension = "npy" if "npy" in flags else "shc"
        files = []
        for mesh in ("plate", "wall"):
            with open(f"{mesh}.{extension}", "rb") as f:
                files.append(f.read())
            os.remove(f"{mesh}.{extension}")
        return files

    def give_wall_materials(self, texture="wall.png"):
        """The wall's face takes material "tile" of wall.mtl: a Kd times `texture`, written
        (red beside green) unless it is meant to be missing."""
        with open("wall.obj", "w") as f:
            f.write("mtllib wall.mtl\nusemtl tile\n" + WALL_OBJ)
        with open("wall.mtl", "w") as f:
            f.write(f"newmtl tile\nKd 0.9 0.8 0.7\nmap_Kd {texture}\n")
        if texture == "wall.png":
            write_png(texture, 2, 1, bytes([200, 30, 20, 40, 180, 60]))

    def test_each_channel_is_the_grey_bake_of_its_albedo(self):
        scene = vellordin.load_scene("room.scene")
        # (coloured options, the colour, the grey options of channel c's albedo a)
        cases = [
            ({"albedo": (0.2, 0.5, 0.9)}, (0.2, 0.5, 0.9), lambda a: {"albedo": a}),
            ({"albedo": 0.4, "albedo_by_name": {"wall": (0.9, 0.1, 0.3)}}, (0.9, 0.1, 0.3),
             lambda a: {"albedo": 0.4, "albedo_by_name": {"wall": a}}),
            ({"albedo": {"plate": (0.0, 1.0, 0.25)}}, (0.0, 1.0, 0.25),
             lambda a: {"albedo_by_name": {"plate": a}}),
        ]
        for coloured_options, colour, grey_options in cases:
            with self.subTest(**coloured_options):
                coloured = scene.bake("self-shadowed", bounces=2, seed=3, **coloured_options)
                for array, records in zip(coloured, (24, 6)):
                    self.assertEqual(array.shape, (records, 3, 16))
                    self.assertEqual(array.dtype, np.float64)
                    self.assertTrue(array.flags.c_contiguous)
                # The channels differ: light does bounce here.
                self.assertFalse(np.array_equal(coloured[0][:, 0], coloured[0][:, 1]))
                for c in range(3):
                    grey = scene.bake("self-shadowed", bounces=2, seed=3,
                                      **grey_options(colour[c]))
                    for array, expected in zip(coloured, grey):
                        self.assertEqual(expected.ndim, 2)
                        self.assertEqual(array[:, c, :].tobytes(), expected.tobytes())
        # A grey colour is its number: the grey bake's arrays, two-dimensional.
        grey = scene.bake("shadowed", bounces=1, seed=3, albedo=0.3)
        same = scene.bake("shadowed", bounces=1, seed=3, albedo=(0.3, 0.3, 0.3))
        for array, expected in zip(same, grey):
            self.assertEqual(array.shape, expected.shape)
            self.assertEqual(array.tobytes(), expected.tobytes())
        # A fast bake after a coloured one is grey again.
        scene.bake("shadowed", bounces=1, seed=3, albedo=(1, 0, 0))
        self.assertEqual(scene.bake(seed=3)[0].shape, (24, 16))

    def test_arrays_and_files_are_the_bakers(self):
        scene = vellordin.load_scene("room.scene")
        outputs = [({}, []), ({"format": "npy", "float32": True}, ["--format", "npy", "--float32"])]
        for options, flags in COLOURED_BAKES:
            for output, output_flags in outputs:
                with self.subTest(options=options, output=output):
                    expected = self.room_files(*flags, *output_flags)
                    arrays = scene.bake(seed=1, **options)
                    bands = options.get("bands", 4)
                    extension = output.get("format", "shc")
                    if not output:
                        for array, file in zip(arrays, expected):
                            self.assertEqual(array.shape[1:], (3, bands * bands))
                            # .shc: channel after channel within each record, as the array.
                            self.assertEqual(array.tobytes(), file)
                    paths = scene.write(**output)
                    self.assertEqual(paths, [f"plate.{extension}", f"wall.{extension}"])
                    for path, file in zip(paths, expected):
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), file)
                        os.remove(path)
                    vellordin.bake_files("room.scene", seed=1, **options, **output)
                    for path, file in zip(paths, expected):
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), file)
        with open("wall.npy", "rb") as f:
            self.assertIn(b"'shape': (6, 3, 16)", f.read(128))

    def test_materials_bake_as_the_baker_bakes_them(self):
        self.give_wall_materials()
        expected = self.room_files("--shadowed", "--bounces", "2", "--materials")
        scene = vellordin.load_scene("room.scene", materials=True)
        self.assertEqual(scene.warnings, [])
        arrays = scene.bake("shadowed", bounces=2, seed=1)
        self.assertEqual([a.shape for a in arrays], [(24, 3, 16), (6, 3, 16)])
        for array, file in zip(arrays, expected):
            self.assertEqual(array.tobytes(), file)
        # The plate gets more red and green than blue from the red and green wall.
        plate = arrays[0][:, :, 0]
        self.assertTrue(np.all(plate[:, 0] >= plate[:, 2]))
        self.assertTrue(np.any(plate[:, 0] > plate[:, 2]))
        # Off for one bake, or a name's albedo, and the wall reflects grey again.
        grey = scene.bake("shadowed", bounces=2, seed=1, materials=False)
        self.assertEqual(grey[0].shape, (24, 16))
        named = scene.bake("shadowed", bounces=2, seed=1, albedo_by_name={"wall": 0.5})
        for array, expected_array in zip(named, grey):
            self.assertEqual(array.tobytes(), expected_array.tobytes())
        vellordin.bake_files("room.scene", mode="shadowed", bounces=2, seed=1, materials=True)
        for path, file in zip(("plate.shc", "wall.shc"), expected):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), file)

    def test_a_missing_texture_is_an_error_or_with_grey_a_warning(self):
        self.give_wall_materials("gone.png")
        loads = [
            lambda **o: vellordin.load_scene("room.scene", **o),
            lambda **o: vellordin.bake_files("room.scene", mode="shadowed", bounces=1, seed=1, **o),
        ]
        for load in loads:
            with self.assertRaisesRegex(vellordin.InputError, "gone.png") as raised:
                load(materials=True)
            self.assertIn("tile", str(raised.exception))
        self.assertFalse(os.path.exists("wall.shc"))
        scene = vellordin.load_scene("room.scene", materials=True, missing_textures="grey")
        self.assertTrue(any("gone.png" in warning for warning in scene.warnings))
        with self.assertWarnsRegex(UserWarning, "gone.png"):
            vellordin.bake_files("room.scene", mode="shadowed", bounces=1, seed=1,
                                 materials=True, missing_textures="grey")
        self.assertTrue(os.path.exists("wall.shc"))

    def test_bad_colours_and_material_options_are_refused(self):
        scene = vellordin.load_scene("room.scene")
        bounced = {"mode": "shadowed", "bounces": 1}
        cases = [
            ({**bounced, "albedo": (0.2, 0.3)}, TypeError, "albedo must be a float, an"),
            ({**bounced, "albedo": "0.2,0.3,0.4"}, TypeError, "albedo must be a float, an"),
            ({**bounced, "albedo": (0.2, 0.3, 1.5)}, ValueError, "albedo must be from 0 to 1"),
            ({**bounced, "albedo_by_name": {"wall": (0, 1)}}, TypeError,
             "albedo_by_name must map mesh names"),
            ({**bounced, "albedo": {"wall": 0.2}, "albedo_by_name": {"plate": 0.1}}, TypeError,
             "not both"),
            ({**bounced, "albedo": {"crate": (1, 0, 0)}}, ValueError, 'names "crate"'),
            ({"mode": "shadowed", "albedo": (1, 0, 0)}, ValueError, "^albedo: .* no bounces"),
            ({"mode": "shadowed", "materials": True}, ValueError, "^materials: .* no bounces"),
        ]
        for options, error, message in cases:
            with self.subTest(**options):
                with self.assertRaisesRegex(error, message):
                    scene.bake(**options)
                with self.assertRaisesRegex(error, message):
                    vellordin.bake_files("room.scene", **options)
        with self.assertRaisesRegex(ValueError, "loaded without its materials"):
            scene.bake(materials=True, **bounced)
        with self.assertRaisesRegex(ValueError, "goes with materials=True"):
            vellordin.load_scene("room.scene", missing_textures="grey")
        with self.assertRaisesRegex(ValueError, "missing_textures must be"):
            vellordin.load_scene("room.scene", materials=True, missing_textures="white")
        self.assertEqual(sorted(os.listdir(".")), self.inputs)


# (Scene.bake's keyword arguments, vellordin-bake's flags) of texel bakes whose textures must be
# the baker's .texels.npy files bit for bit.
TEXEL_BAKES = [
    ({"mode": "shadowed", "texels": (8, 4)}, ["--shadowed", "--texels", "8x4"]),
    (
        {"mode": "self-shadowed", "bounces": 1, "bands": 2, "texels": (6, 6), "uv": 0},
        ["--self-shadow", "--bounces", "1", "--bands", "2", "--texels", "6x6", "--uv", "0"],
    ),
    (
        {"mode": "shadowed", "bounces": 1, "albedo": (0.9, 0.5, 0.1), "texels": (4, 4)},
        ["--shadowed", "--bounces", "1", "--albedo", "0.9,0.5,0.1", "--texels", "4x4"],
    ),
    ({"mode": "shadowed", "texels": {"plate": (8, 8)}}, ["--shadowed", "--texels", "plate=8x8"]),
]


class TexelBakeTest(InSceneFolder):
    def baker_arrays(self, flags):
        """Per mesh: the coefficient array, the texture array (or None) and how many texels the
        baker's log says it baked, from vellordin-bake --seed 1 --format npy."""
        log = self.run_tool(BAKE, "--seed", "1", "--format", "npy", *flags, "pair.scene")
        baked = {}
        for line in log.splitlines():
            if line.startswith("Wrote ") and ".texels.npy" in line:
                name = line.split()[1]
                baked[name] = int(line.split("texels, ")[1].split()[0])
        result = []
        for mesh in ("quad", "plate"):
            coefficients = np.load(f"{mesh}.npy")
            texels = f"{mesh}.texels.npy"
            texture = np.load(texels) if os.path.exists(texels) else None
            result.append((coefficients, texture, baked.get(texels)))
            for path in (f"{mesh}.npy", texels):
                if os.path.exists(path):
                    os.remove(path)
        return result

    def test_textures_and_masks_are_the_bakers(self):
        scene = vellordin.load_scene("pair.scene")
        for options, flags in TEXEL_BAKES:
            with self.subTest(flags=flags):
                expected = self.baker_arrays(flags)
                results = scene.bake(seed=1, **options)
                self.assertEqual(len(results), 2)
                for (coefficients, texture, mask), (file, file_texture, baked) in zip(
                    results, expected
                ):
                    self.assertEqual(coefficients.tobytes(), file.astype(np.float64).tobytes())
                    if file_texture is None:
                        self.assertIsNone(texture)
                        self.assertIsNone(mask)
                        continue
                    self.assertEqual(texture.dtype, np.float32)
                    self.assertEqual(texture.shape, file_texture.shape)
                    self.assertTrue(texture.tobytes() == file_texture.tobytes())
                    self.assertEqual(mask.dtype, np.bool_)
                    self.assertEqual(mask.shape, texture.shape[:2])
                    self.assertEqual(int(mask.sum()), baked)

    def test_bad_texel_options_raise_value_error(self):
        scene = vellordin.load_scene("pair.scene")
        for options, message in (
            ({"texels": (0, 4)}, "texels must be"),
            ({"texels": (8, 16385)}, "texels must be"),
            ({"texels": "8x8"}, "texels must be"),
            ({"texels": {"crate": (4, 4)}}, 'texels names "crate"'),
            ({"texels": (4, 4), "uv": 1}, 'uv 1: mesh "quad"'),
            ({"texels": (4, 4), "uv": 2}, "uv must be"),
        ):
            with self.subTest(**options):
                with self.assertRaisesRegex(ValueError, message):
                    scene.bake(seed=1, **options)
        self.assertIsNone(scene.last_seed)


# Scene.write's texel files against vellordin-bake --texels: (Scene.bake's keyword arguments,
# Scene.write's, the baker's flags).
WRITTEN_TEXEL_BAKES = [
    ({"mode": "shadowed", "texels": (8, 4)}, {}, ["--shadowed", "--texels", "8x4"]),
    ({"mode": "shadowed", "texels": (8, 4)}, {"half": True},
     ["--shadowed", "--texels", "8x4", "--half"]),
    ({"mode": "shadowed", "texels": (6, 6)}, {"format": "npy", "float32": True},
     ["--shadowed", "--texels", "6x6", "--format", "npy", "--float32"]),
    # Fewer bands than the bake made: the textures keep the first bands^2 coefficients too.
    ({"mode": "shadowed", "texels": (8, 4)}, {"bands": 2},
     ["--shadowed", "--texels", "8x4", "--bands", "2"]),
    ({"mode": "self-shadowed", "bounces": 1, "albedo": (0.9, 0.5, 0.1), "texels": (4, 4)},
     {"format": "npy"},
     ["--self-shadow", "--bounces", "1", "--albedo", "0.9,0.5,0.1", "--texels", "4x4",
      "--format", "npy"]),
    ({"mode": "shadowed", "texels": {"plate": (8, 8)}, "uv": 0}, {},
     ["--shadowed", "--texels", "plate=8x8", "--uv", "0"]),
]


class WriteTexelsTest(InSceneFolder):
    def take(self, names):
        data = {}
        for name in names:
            with open(name, "rb") as f:
                data[name] = f.read()
            os.remove(name)
        return data

    def test_write_gives_the_bakers_texel_files(self):
        scene = vellordin.load_scene("pair.scene")
        for bake, write, flags in WRITTEN_TEXEL_BAKES:
            with self.subTest(flags=flags):
                extension = write.get("format", "shc")
                texture = "npy" if extension == "npy" else "exr"
                textured = ("plate",) if isinstance(bake["texels"], dict) else ("quad", "plate")
                expected_paths = []
                for mesh in ("quad", "plate"):
                    expected_paths.append(f"{mesh}.{extension}")
                    if mesh in textured:
                        expected_paths.append(f"{mesh}.texels.{texture}")
                self.run_tool(BAKE, "--seed", "1", "--quiet", *flags, "pair.scene")
                expected = self.take(expected_paths)
                scene.bake(seed=1, **bake)
                self.assertEqual(scene.write(**write), expected_paths)
                self.assertTrue(self.take(expected_paths) == expected, "the files differ")
                self.assertEqual(sorted(os.listdir(".")), ["pair.scene", "plate.obj", "quad.obj"])

    def test_a_bake_without_texels_writes_no_texture(self):
        scene = vellordin.load_scene("pair.scene")
        scene.bake("shadowed", seed=1, texels=(8, 4))
        scene.bake("shadowed", seed=1)
        self.assertEqual(scene.write(), ["quad.shc", "plate.shc"])
        self.assertFalse(os.path.exists("plate.texels.exr"))

    def test_half_the_baker_would_refuse_is_a_value_error(self):
        scene = vellordin.load_scene("pair.scene")
        scene.bake(seed=1)
        with self.assertRaisesRegex(ValueError, "^half=True goes with texels: the last bake made "
                                    "no texel textures$"):
            scene.write(half=True)
        scene.bake(seed=1, texels=(4, 4))
        with self.assertRaisesRegex(ValueError, "^half=True goes with OpenEXR texel files"):
            scene.write(format="npy", half=True)
        self.assertEqual(sorted(os.listdir(".")), ["pair.scene", "plate.obj", "quad.obj"])

    def test_a_texture_over_a_file_of_the_scene_is_refused_as_the_baker_refuses_it(self):
        shutil.copy("pair.scene", "plate.texels.exr")
        result = subprocess.run([BAKE, "--seed", "1", "--texels", "8x8", "plate.texels.exr"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        failure = [line for line in result.stdout.splitlines()
                   if line.startswith("Task failed - ")][0]
        reason = failure[len("Task failed - "):].rstrip(".")
        scene = vellordin.load_scene("plate.texels.exr")
        scene.bake(seed=1, texels=(8, 8))
        with self.assertRaises(ValueError) as raised:
            scene.write()
        self.assertEqual(str(raised.exception), reason)
        self.assertFalse(os.path.exists("quad.shc"))
        with open("plate.texels.exr") as f, open("pair.scene") as g:
            self.assertEqual(f.read(), g.read())

    def test_a_texture_that_cannot_be_written_raises_os_error_naming_it(self):
        scene = vellordin.load_scene("pair.scene")
        scene.bake(seed=1, texels=(4, 4))
        os.mkdir("plate.texels.exr")  # a folder where the file should go
        with self.assertRaises(IsADirectoryError) as raised:
            scene.write()
        self.assertEqual(raised.exception.filename, "plate.texels.exr")
        # The files before it stay written.
        self.assertTrue(os.path.exists("quad.texels.exr") and os.path.exists("plate.shc"))


# Budgets the baker refuses, as --memory-budget's value, and as memory_budget's when it differs
# (an int where the text is a number).
BAD_BUDGETS = [
    ("lots", "lots"),
    ("4X", "4X"),
    ("-1G", "-1G"),
    ("1.5G", "1.5G"),
    ("16777216T", "16777216T"),
    ("99999999999999999999", "99999999999999999999"),
    ("-1", -1),
    ("18446744073709551616", 2**64),
    ("4GiBs", "4GiBs"),
    ("G", "G"),
    ("", ""),
]


class MemoryBudgetTest(InSceneFolder):
    def baker(self, *arguments):
        return subprocess.run([BAKE, *arguments, "pair.scene"], capture_output=True, text=True)

    def test_a_budget_the_baker_refuses_is_a_value_error_in_its_words(self):
        scene = vellordin.load_scene("pair.scene")
        shards = [os.path.join(self.folder, "none")]
        calls = {
            "Scene.bake": lambda budget: scene.bake(seed=1, memory_budget=budget),
            "bake_files": lambda budget: vellordin.bake_files("pair.scene", seed=1,
                                                              memory_budget=budget),
            "bake_shard": lambda budget: vellordin.bake_shard("pair.scene", 0, 2, seed=1,
                                                              memory_budget=budget),
            "merge_shards": lambda budget: vellordin.merge_shards("pair.scene", shards, seed=1,
                                                                  memory_budget=budget),
        }
        for text, value in BAD_BUDGETS:
            refused = self.baker("--memory-budget", text)
            self.assertEqual(refused.returncode, 2, text)
            for name, call in calls.items():
                with self.subTest(name, budget=value):
                    with self.assertRaises(ValueError) as raised:
                        call(value)
                    message = str(raised.exception)
                    self.assertTrue(message.startswith("memory_budget must be a whole number"),
                                    message)
                    # The baker's reason, after its option's name.
                    self.assertIn(message[len("memory_budget "):], refused.stderr)
        for value in (1.5e9, True, b"4G", [4]):
            with self.subTest(budget=value):
                with self.assertRaisesRegex(TypeError, "memory_budget must be an int"):
                    scene.bake(seed=1, memory_budget=value)
        self.assertIsNone(scene.last_seed)
        self.assertEqual(sorted(os.listdir(".")), ["pair.scene", "plate.obj", "quad.obj"])

    def test_a_budget_the_records_do_not_fit_raises_the_bakers_failure(self):
        # (the budget as given to the baker and to Python, as the failure shows it)
        cases = [("1000", 1000, "1000 bytes"), ("1K", "1K", "1.0 KiB"), ("2kib", 2048, "2.0 KiB"),
                 ("64KB", "64kb", "64 KiB")]
        scene = vellordin.load_scene("pair.scene")
        for text, value, shown in cases:
            with self.subTest(budget=value):
                refused = self.baker("--shadowed", "--seed", "1", "--threads", "1",
                                     "--memory-budget", text)
                self.assertEqual(refused.returncode, 1)
                failure = [line for line in refused.stdout.splitlines()
                           if line.startswith("Task failed - ")]
                self.assertEqual(len(failure), 1, refused.stdout)
                self.assertTrue(failure[0].endswith(
                    " records, more than its memory budget of " + shown + "."), failure[0])
                with self.assertRaises(vellordin.MemoryBudgetError) as raised:
                    vellordin.bake_files("pair.scene", mode="shadowed", seed=1, threads=1,
                                         memory_budget=value)
                self.assertEqual(str(raised.exception), failure[0])
                self.assertIsInstance(raised.exception, RuntimeError)
                # The same refusal in memory, without the task's words around it.
                with self.assertRaises(vellordin.MemoryBudgetError) as raised:
                    scene.bake("shadowed", seed=1, threads=1, memory_budget=value)
                self.assertEqual(str(raised.exception) + ".",
                                 failure[0][len("Task failed - "):])
                self.assertIsNone(scene.last_seed)
        self.assertEqual(sorted(os.listdir(".")), ["pair.scene", "plate.obj", "quad.obj"])

    def test_a_shard_and_a_merge_are_held_to_the_budget_as_the_bakers(self):
        refused = self.baker("--shadowed", "--seed", "1", "--threads", "1", "--shard", "1/2",
                             "--memory-budget", "1K")
        self.assertEqual(refused.returncode, 1)
        failure = [line for line in refused.stdout.splitlines()
                   if line.startswith("Task failed - ")][0]
        with self.assertRaises(vellordin.MemoryBudgetError) as raised:
            vellordin.bake_shard("pair.scene", 0, 2, mode="shadowed", seed=1, threads=1,
                                 out="s0", memory_budget="1K")
        self.assertEqual(str(raised.exception), failure)
        self.assertFalse(os.path.exists("s0"))

    def test_a_texture_the_budget_cannot_hold_is_refused_as_the_bakers(self):
        refused = self.baker("--seed", "1", "--texels", "16384x16384", "--memory-budget", "1G")
        self.assertEqual(refused.returncode, 2)
        reason = ("texels: the texel bake needs 40 GiB of memory for its 536870912 texels, more "
                  "than its memory budget of 1.0 GiB")
        self.assertIn("--" + reason, refused.stderr)
        scene = vellordin.load_scene("pair.scene")
        with self.assertRaisesRegex(ValueError, "^" + reason + "$"):
            scene.bake(seed=1, texels=(16384, 16384), memory_budget="1G")
        with self.assertRaisesRegex(vellordin.MemoryBudgetError,
                                    "^Task failed - --" + reason + r"\.$"):
            vellordin.bake_files("pair.scene", seed=1, texels=(16384, 16384), memory_budget="1G")
        self.assertEqual(sorted(os.listdir(".")), ["pair.scene", "plate.obj", "quad.obj"])

    def tight_budget(self, flags):
        """The first whole KiB from what the records need at which the baker's bake completes
        but traces again what it cannot keep, with its log."""
        refused = self.baker(*flags, "--memory-budget", "1K")
        needed = refused.stdout.split("the bake needs ")[1].split(" of memory")[0]
        number, unit = needed.split()
        budget = int(float(number) * {"KiB": 1 << 10, "MiB": 1 << 20}[unit]) // 1024 * 1024
        for _ in range(64):
            budget += 1024
            run = self.baker(*flags, "--memory-budget", str(budget))
            if run.returncode == 0 and "traced again" in run.stdout:
                return budget, run.stdout
        self.fail("no budget between the records' need and 64 KiB more traces again")

    def test_a_budget_that_only_drops_what_is_kept_changes_no_byte_as_in_the_baker(self):
        # Enough for the records, too little to keep what the direct pass found for the
        # bounces: the bounce passes trace again, say so, and write the same bytes.
        flags = ["--shadowed", "--bounces", "2", "--seed", "1", "--threads", "1"]
        self.run_tool(BAKE, "--quiet", *flags, "pair.scene")
        unlimited = self.take_files()
        budget, log = self.tight_budget(flags)
        self.assertEqual(self.take_files(), unlimited)
        lines = []
        vellordin.bake_files("pair.scene", mode="shadowed", bounces=2, seed=1, threads=1,
                             memory_budget=budget, log=lines.append)
        self.assertEqual(lines, log.splitlines())
        self.assertEqual(self.take_files(), unlimited)
        scene = vellordin.load_scene("pair.scene")
        for given in (budget, f"{budget // 1024}K", 0, None, "4G", 4 << 30):
            with self.subTest(budget=given):
                scene.bake("shadowed", bounces=2, seed=1, threads=1, memory_budget=given)
                scene.write()
                self.assertEqual(self.take_files(), unlimited)

    def take_files(self):
        files = []
        for name in ("quad.shc", "plate.shc"):
            with open(name, "rb") as f:
                files.append(f.read())
            os.remove(name)
        return files


class RenderTest(InSceneFolder):
    def test_draws_the_picture_vellordin_render_draws(self):
        scene = vellordin.load_scene("pair.scene")
        with self.assertRaisesRegex(RuntimeError, "bake the scene first"):
            scene.render()
        scene.bake("shadowed", seed=1)
        scene.write()
        picture = scene.render(
            "sun", width=64, height=48, azimuth=30.0, elevation=40.0, surface_albedo=0.6
        )
        self.assertEqual(picture.shape, (48, 64, 3))
        self.assertEqual(picture.dtype, np.uint8)
        self.assertGreater(len(np.unique(picture.reshape(-1, 3), axis=0)), 1)
        self.run_tool(
            RENDER, "--quiet", "--light", "sun", "--size", "64x48", "--rotate", "30", "--view",
            "35,40", "--surface-albedo", "0.6", "-o", "expected.png", "pair.scene",
        )
        np.testing.assert_array_equal(picture, read_png("expected.png"))
        # The old name draws the same picture and says it is deprecated; both is an error.
        with self.assertWarnsRegex(DeprecationWarning, "use surface_albedo"):
            old = scene.render("sun", width=64, height=48, azimuth=30.0, elevation=40.0, albedo=0.6)
        np.testing.assert_array_equal(old, picture)
        with self.assertRaisesRegex(ValueError, "not both"):
            scene.render(albedo=0.6, surface_albedo=0.5)

    def test_up_axis_turns_the_light_and_camera_as_the_renderer_does(self):
        scene = vellordin.load_scene("pair.scene")
        scene.bake("shadowed", seed=1)
        scene.write()
        for up, default in (("z", True), ("y", False)):
            picture = scene.render("sun", width=48, height=32, azimuth=30.0, up=up)
            self.run_tool(
                RENDER, "--quiet", "--light", "sun", "--size", "48x32", "--rotate", "30",
                "--up", up, "-o", f"{up}.png", "pair.scene",
            )
            np.testing.assert_array_equal(picture, read_png(f"{up}.png"))
            self.assertEqual(
                np.array_equal(picture, scene.render("sun", width=48, height=32, azimuth=30.0)),
                default,
            )
        with self.assertRaisesRegex(ValueError, "up must be"):
            scene.render(up="x")

    def test_draws_texel_bakes_as_vellordin_render_texels_does(self):
        scene = vellordin.load_scene("pair.scene")
        scene.bake("shadowed", seed=1)
        per_vertex = scene.render("sun", width=64, height=48, elevation=60.0)
        scene.bake("shadowed", seed=1, texels=(32, 32))
        picture = scene.render("sun", width=64, height=48, elevation=60.0)
        self.run_tool(BAKE, "--seed", "1", "--quiet", "--shadowed", "--texels", "32x32", "pair.scene")
        self.run_tool(
            RENDER, "--quiet", "--light", "sun", "--size", "64x48", "--view", "35,60", "--texels",
            "-o", "expected.png", "pair.scene",
        )
        np.testing.assert_array_equal(picture, read_png("expected.png"))
        # The quad's shadow on the plate lies inside its big triangles: only texels show it.
        self.assertFalse(np.array_equal(picture, per_vertex))

    def test_unknown_lights_raise_value_error(self):
        scene = vellordin.load_scene("pair.scene")
        scene.bake(seed=1)
        with self.assertRaisesRegex(ValueError, "not a preset"):
            scene.render("moonlight")


class PackageTest(unittest.TestCase):
    def test_public_names(self):
        self.assertTrue(vellordin.__version__)
        self.assertTrue(issubclass(vellordin.InputError, Exception))
        self.assertTrue(issubclass(vellordin.Cancelled, Exception))
        self.assertTrue(issubclass(vellordin.MemoryBudgetError, RuntimeError))
        self.assertEqual(vellordin.Scene.__module__, "vellordin")
        self.assertIn("sky", vellordin.light_presets())
        for name in vellordin.__all__:
            self.assertTrue(getattr(vellordin, name).__doc__, name)


if __name__ == "__main__":
    unittest.main()

"""vellordin-view serves the texel textures a .glb's extras name, resolved inside the .glb's
folder, and nothing else: a table of names against what is served."""
import json
import os
import posixpath
import runpy
import struct
import sys
import tempfile

script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "vellordin-view")
texel_files = runpy.run_path(script, run_name="vellordin_view")["texel_files"]


def write_glb(path, names):
    document = {"asset": {"version": "2.0"}, "meshes": [
        {"primitives": [{"attributes": {}, "extras": {"texels": {"file": name}}}]} for name in names]}
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    with open(path, "wb") as stream:
        stream.write(b"glTF" + struct.pack("<II", 2, 20 + len(text)))
        stream.write(struct.pack("<II", len(text), 0x4E4F534A) + text)


failures = 0
with tempfile.TemporaryDirectory() as root:
    folder = os.path.join(root, "model")
    os.makedirs(os.path.join(folder, "sub"))
    for name in ("floor.texels.exr", "sub/box.texels.npy", "../outside.texels.exr"):
        open(os.path.join(folder, name), "wb").close()
    os.symlink(os.path.join(root, "outside.texels.exr"), os.path.join(folder, "link.texels.exr"))
    os.symlink("floor.texels.exr", os.path.join(folder, "inside.texels.exr"))
    # name in the extras: the URL path it is served at, or None
    cases = {
        "floor.texels.exr": "/model/floor.texels.exr",
        "sub/box.texels.npy": "/model/sub/box.texels.npy",
        "sub/../floor.texels.exr": "/model/floor.texels.exr",
        "inside.texels.exr": "/model/inside.texels.exr",
        "../outside.texels.exr": None,
        "sub/../../outside.texels.exr": None,
        os.path.join(root, "outside.texels.exr"): None,
        "link.texels.exr": None,
        "missing.texels.exr": None,
        "sub": None,
        "C:/floor.texels.exr": None,
        "sub\\..\\..\\outside.texels.exr": None,
    }
    glb = os.path.join(folder, "scene.glb")
    write_glb(glb, list(cases))
    served = texel_files(glb)
    for name, expected in cases.items():
        url = "/model/" + posixpath.normpath(name)
        ok = url in served if expected else url not in served
        print(f"{'ok  ' if ok else 'FAIL'} {name!r} -> {expected or 'not served'}")
        failures += not ok
    inside = all(os.path.commonpath([os.path.realpath(folder), p]) == os.path.realpath(folder)
                 and os.path.isfile(p) for p in served.values())
    print(f"{'ok  ' if inside else 'FAIL'} every file served is a file inside the folder")
    failures += not inside
    expected_paths = {v for v in cases.values() if v}
    ok = set(served) == expected_paths
    print(f"{'ok  ' if ok else 'FAIL'} served exactly {sorted(expected_paths)}: {sorted(served)}")
    failures += not ok
    # Not a .glb: nothing is served beside it.
    other = os.path.join(folder, "scene.gltf")
    with open(other, "w") as stream:
        json.dump({"meshes": [{"primitives": [{"extras": {"texels": {"file": "floor.texels.exr"}}}]}]}, stream)
    ok = texel_files(other) == {}
    print(f"{'ok  ' if ok else 'FAIL'} a file that is not a .glb serves nothing beside it")
    failures += not ok
sys.exit(1 if failures else 0)

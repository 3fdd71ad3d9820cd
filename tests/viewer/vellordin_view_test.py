"""vellordin-view serves the texel textures a .glb's extras name (and a .gltf's, with its
buffers and images), resolved inside the model's folder, and nothing else: a table of names
against what is served, a table of request paths
against the file each is looked up as (decoded once), and names with # ? % fetched from a
running server as the page asks for them."""
import functools
import http.client
import http.server
import json
import os
import posixpath
import runpy
import shutil
import struct
import sys
import tempfile
import threading
import urllib.parse

script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "vellordin-view")
view = runpy.run_path(script, run_name="vellordin_view")
side_files, Handler, VIEWER, THREE = view["side_files"], view["Handler"], view["VIEWER"], view["THREE"]
page_address = view["page_address"]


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
    served = side_files(glb)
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
    # A .gltf: its texel textures as a .glb's, and its buffers and images by their URIs
    # (decoded once), under the same rules; data: URIs are inside the file.
    for name in ("scene.bin", "a b#1.png"):
        open(os.path.join(folder, name), "wb").close()
    gltf = os.path.join(folder, "scene.gltf")
    with open(gltf, "w") as stream:
        json.dump({"meshes": [{"primitives": [{"extras": {"texels": {"file": "floor.texels.exr"}}}]}],
                   "buffers": [{"uri": "scene.bin"}, {"uri": "data:application/octet-stream;base64,AA=="},
                               {"uri": "..%2Foutside.texels.exr"}, {"uri": "missing.bin"}],
                   "images": [{"uri": "a%20b%231.png"}, {"uri": "link.texels.exr"}]}, stream)
    expected = {"/model/floor.texels.exr", "/model/scene.bin", "/model/a b#1.png"}
    ok = set(side_files(gltf)) == expected
    print(f"{'ok  ' if ok else 'FAIL'} a .gltf serves {sorted(expected)}: {sorted(side_files(gltf))}")
    failures += not ok
    # Neither a .glb nor a .gltf: nothing is served beside it.
    other = os.path.join(folder, "scene.json")
    shutil.copy(gltf, other)
    ok = side_files(other) == {}
    print(f"{'ok  ' if ok else 'FAIL'} a file that is neither a .glb nor a .gltf serves nothing beside it")
    failures += not ok

# Request paths against the file each is looked up as (None: one that is not there), decoded
# exactly once, then checked and served as that one path: an encoded "%" never turns into
# another name, and no spelling reaches node_modules but through /three/.
with tempfile.TemporaryDirectory() as root:
    glb = os.path.join(root, "scene.glb")
    handler = Handler.__new__(Handler)
    handler.model = glb
    handler.directory = VIEWER
    handler.side_files = {"/model/a%b.texels.exr": os.path.join(root, "a%b.texels.exr")}
    cases = {
        "/": VIEWER,
        "/viewer.js?x=1": os.path.join(VIEWER, "viewer.js"),
        "/model/scene.glb": glb,
        "/model/a%25b.texels.exr": os.path.join(root, "a%b.texels.exr"),
        "/model/a%2525b.texels.exr": None,
        "/model/other.glb": None,
        "/three/build/three.module.js": os.path.join(THREE, "build", "three.module.js"),
        "/three/../node_modules/three/package.json": None,
        "/node_modules/three/package.json": None,
        "/node_modules": None,
        "/node%5Fmodules/three/package.json": None,
        "/node%255Fmodules/three/package.json": os.path.join(VIEWER, "node%5Fmodules", "three", "package.json"),
        "/x/../node_modules/three/package.json": None,
        "/.//node_modules/three/package.json": None,
        "/node_modules%2Fthree%2Fpackage.json": None,
    }
    for request, expected in cases.items():
        got = os.path.normpath(handler.translate_path(request))
        ok = got == expected if expected else os.path.basename(got) == "missing"
        print(f"{'ok  ' if ok else 'FAIL'} {request} -> {expected or 'not served'}" +
              ("" if ok else f" (got {got})"))
        failures += not ok

# The printed address names the model: the page takes ?file= as URLSearchParams decodes it
# and fetches that path, which the server decodes once more.
for name in ("example.glb", "a b.gltf", "x#1.glb", "100%.glb", "what?.glb", "a+b&c=d.glb"):
    model = os.path.join(os.sep, "models", name)
    address = page_address(8765, model)
    fetched = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)["file"][0]
    handler = Handler.__new__(Handler)
    handler.model, handler.side_files, handler.directory = model, {}, VIEWER
    ok = address.startswith("http://127.0.0.1:8765/?file=") and handler.translate_path(fetched) == model
    print(f"{'ok  ' if ok else 'FAIL'} {address} opens {name!r}")
    failures += not ok

# Texel names that a URL has to encode, fetched as the page asks for them: each path segment
# percent-encoded (encodeURIComponent), "/" kept.
with tempfile.TemporaryDirectory() as root:
    folder = os.path.join(root, "model")
    os.makedirs(os.path.join(folder, "a #1"))
    names = ["x#1.texels.exr", "what?.texels.npy", "100%.texels.exr", "a #1/b%20c.texels.exr"]
    for name in names:
        with open(os.path.join(folder, name), "wb") as stream:
            stream.write(name.encode())
    glb = os.path.join(folder, "scene.glb")
    write_glb(glb, names)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, model=glb, side_files=side_files(glb)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        for name in names:
            url = "/model/" + "/".join(urllib.parse.quote(part, safe="") for part in name.split("/"))
            connection = http.client.HTTPConnection("127.0.0.1", server.server_address[1], timeout=10)
            connection.request("GET", url)
            response = connection.getresponse()
            body = response.read()
            connection.close()
            ok = response.status == 200 and body == name.encode()
            print(f"{'ok  ' if ok else 'FAIL'} {url} serves {name!r}" + ("" if ok else f" ({response.status})"))
            failures += not ok
    finally:
        server.shutdown()
        server.server_close()
sys.exit(1 if failures else 0)

"""Writes small glTF assets whose nodes turn, scale, mirror and share their meshes, for the
end-to-end viewer test: what real assets do and the bundled example does not. Each is a floor
with a low-poly ball over it (smooth normals, so that its shading shows where the light comes
from, and a UV set, for texel bakes), placed by the node under test.

Usage: make_node_assets.py FOLDER   (writes FOLDER/<case>.gltf, one buffer as a data: URI each)
"""
import base64
import json
import math
import struct
import sys


def ball(rings=8, segments=12, radius=0.6):
    positions, normals, uvs, indices = [], [], [], []
    for r in range(rings + 1):
        theta = math.pi * r / rings
        for s in range(segments + 1):
            phi = 2 * math.pi * s / segments
            # Squashed and lopsided, so that no turn maps it onto itself.
            n = (math.sin(theta) * math.cos(phi), math.cos(theta), math.sin(theta) * math.sin(phi))
            positions += [radius * n[0] * 1.3, radius * n[1], radius * n[2] * 0.8]
            length = math.sqrt((n[0] / 1.3) ** 2 + n[1] ** 2 + (n[2] / 0.8) ** 2) or 1
            normals += [n[0] / 1.3 / length, n[1] / length, n[2] / 0.8 / length]
            uvs += [s / segments, r / rings]
    for r in range(rings):
        for s in range(segments):
            a = r * (segments + 1) + s
            b = a + segments + 1
            indices += [a, b, a + 1, a + 1, b, b + 1]
    return positions, normals, uvs, indices


def floor(size=2.5):
    positions = [-size, 0, -size, -size, 0, size, size, 0, size, size, 0, -size]
    return positions, [0, 1, 0] * 4, [0, 0, 0, 1, 1, 1, 1, 0], [0, 1, 2, 0, 2, 3]


def quaternion(axis, degrees):
    length = math.sqrt(sum(a * a for a in axis))
    half = math.radians(degrees) / 2
    return [a / length * math.sin(half) for a in axis] + [math.cos(half)]


class Asset:
    def __init__(self):
        self.data = bytearray()
        self.gltf = {"asset": {"version": "2.0"}, "scenes": [{"nodes": []}], "scene": 0,
                     "nodes": [], "meshes": [], "accessors": [], "bufferViews": [],
                     "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [0.8, 0.8, 0.8, 1]}},
                                   {"pbrMetallicRoughness": {"baseColorFactor": [0.9, 0.3, 0.2, 1]}}]}

    def accessor(self, values, kind, component, count, target):
        while len(self.data) % 4:
            self.data.append(0)
        fmt = "<%d%s" % (len(values), "f" if component == 5126 else "I")
        view = {"buffer": 0, "byteOffset": len(self.data), "byteLength": struct.calcsize(fmt),
                "target": target}
        self.data += struct.pack(fmt, *values)
        self.gltf["bufferViews"].append(view)
        accessor = {"bufferView": len(self.gltf["bufferViews"]) - 1, "componentType": component,
                    "count": count, "type": kind}
        if kind == "VEC3" and target == 34962:
            accessor["min"] = [min(values[i::3]) for i in range(3)]
            accessor["max"] = [max(values[i::3]) for i in range(3)]
        self.gltf["accessors"].append(accessor)
        return len(self.gltf["accessors"]) - 1

    def mesh(self, shape, material):
        positions, normals, uvs, indices = shape
        count = len(positions) // 3
        primitive = {"attributes": {
            "POSITION": self.accessor(positions, "VEC3", 5126, count, 34962),
            "NORMAL": self.accessor(normals, "VEC3", 5126, count, 34962),
            "TEXCOORD_0": self.accessor(uvs, "VEC2", 5126, count, 34962)},
            "indices": self.accessor(indices, "SCALAR", 5125, len(indices), 34963),
            "material": material}
        self.gltf["meshes"].append({"primitives": [primitive]})
        return len(self.gltf["meshes"]) - 1

    def node(self, root=True, **fields):
        self.gltf["nodes"].append(fields)
        index = len(self.gltf["nodes"]) - 1
        if root:
            self.gltf["scenes"][0]["nodes"].append(index)
        return index

    def write(self, path):
        self.gltf["buffers"] = [{"byteLength": len(self.data), "uri":
                                 "data:application/octet-stream;base64," +
                                 base64.b64encode(bytes(self.data)).decode()}]
        with open(path, "w") as out:
            json.dump(self.gltf, out)


def column_major(rows):
    return [rows[r][c] for c in range(4) for r in range(4)]


def make(case):
    asset = Asset()
    asset.node(name="floor", mesh=asset.mesh(floor(), 0))
    ball_mesh = asset.mesh(ball(), 1)
    lift = [0.3, 0.8, -0.2]
    if case == "rotated":
        asset.node(name="ball", mesh=ball_mesh, translation=lift, rotation=quaternion([1, 0, 0], 90))
    elif case == "turned-scaled":
        asset.node(name="ball", mesh=ball_mesh, translation=lift,
                   rotation=quaternion([1, 2, 3], 70), scale=[1.4, 1.4, 1.4])
    elif case == "uneven-scale":
        asset.node(name="ball", mesh=ball_mesh, translation=lift,
                   rotation=quaternion([0, 0, 1], 40), scale=[1.5, 0.8, 1.1])
    elif case == "mirrored":
        asset.node(name="ball", mesh=ball_mesh, translation=lift,
                   rotation=quaternion([0, 1, 1], 50), scale=[-1, 1, 1])
    elif case == "matrix":
        c, s = math.cos(math.radians(30)), math.sin(math.radians(30))
        asset.node(name="ball", mesh=ball_mesh, matrix=column_major(
            [[0.9 * c, 0, 0.9 * s, lift[0]], [0, 0.9, 0, lift[1]], [-0.9 * s, 0, 0.9 * c, lift[2]],
             [0, 0, 0, 1]]))
    elif case == "placed-twice":
        asset.node(name="left", mesh=ball_mesh, translation=[-0.9, 0.7, 0],
                   rotation=quaternion([1, 0, 0], -90))
        asset.node(name="right", mesh=ball_mesh, translation=[0.9, 0.7, 0.2],
                   rotation=quaternion([0, 0, 1], 120))
    elif case == "nested":
        child = asset.node(root=False, name="ball", mesh=ball_mesh, rotation=quaternion([0, 0, 1], 60))
        asset.node(name="arm", translation=lift, rotation=quaternion([1, 0, 0], 45),
                   scale=[0.8, 0.8, 0.8], children=[child])
    else:
        raise SystemExit("no such case: " + case)
    return asset


CASES = ["rotated", "turned-scaled", "uneven-scale", "mirrored", "matrix", "placed-twice", "nested"]

if __name__ == "__main__":
    folder = sys.argv[1]
    for case in CASES:
        make(case).write("%s/%s.gltf" % (folder, case))

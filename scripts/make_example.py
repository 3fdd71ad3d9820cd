#!/usr/bin/env python3
"""Writes the bundled example scene into examples/: a floor, a sphere, a tilted torus and a
block, quad meshes with texture coordinates and normals that shadow one another.

Run it from anywhere; it writes next to itself in ../examples. The output is deterministic
(fixed decimal formatting), so the committed files can be checked by running it again and
looking at `git diff`. Python 3 standard library only.

The shapes are described with y up, as modelling tools do, and written with z up: the frame
of the spherical-harmonic basis, whose polar angle is measured from +z. The floor lies in
z = 0. Mesh paths in the scene file are relative, so the baker has to run from inside
examples/.
"""

import math
import os

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples")


def fmt(value):
    text = "%.6f" % value
    return "0.000000" if text == "-0.000000" else text


def z_up(v):
    """A quarter turn about x: y up becomes z up, and the handedness is kept."""
    x, y, z = v
    return (x, -z, y)


class ObjWriter:
    """Collects positions, texture coordinates, normals and quads, numbered from 1."""

    def __init__(self, comment):
        self.lines = ["# " + line for line in comment.splitlines()]
        self.positions, self.uvs, self.normals, self.faces = [], [], [], []

    def corner(self, position, uv, normal):
        position, normal = z_up(position), z_up(normal)
        self.positions.append(position)
        self.uvs.append(uv)
        length = math.sqrt(sum(c * c for c in normal))
        self.normals.append(tuple(c / length for c in normal))
        return len(self.positions)

    def quad(self, a, b, c, d):
        # Counter-clockwise seen from the side the normals point to.
        self.faces.append((a, b, c, d))

    def text(self):
        out = list(self.lines)
        out += ["v %s %s %s" % tuple(fmt(c) for c in p) for p in self.positions]
        out += ["vt %s %s" % tuple(fmt(c) for c in t) for t in self.uvs]
        out += ["vn %s %s %s" % tuple(fmt(c) for c in n) for n in self.normals]
        out += ["f " + " ".join("%d/%d/%d" % (i, i, i) for i in face) for face in self.faces]
        return "\n".join(out) + "\n"


def grid(obj, rows, cols, point, normal):
    """A (rows+1) x (cols+1) lattice of corners from point(u, v) and normal(u, v)."""
    index = {}
    for j in range(rows + 1):
        for i in range(cols + 1):
            u, v = i / cols, j / rows
            index[i, j] = obj.corner(point(u, v), (u, v), normal(u, v))
    for j in range(rows):
        for i in range(cols):
            obj.quad(index[i, j], index[i + 1, j], index[i + 1, j + 1], index[i, j + 1])


def floor():
    obj = ObjWriter("Floor: an 8 x 8 square in z = 0, 20 x 20 quads, facing up (+z).")
    half = 4.0
    grid(obj, 20, 20,
         lambda u, v: (-half + 2 * half * u, 0.0, half - 2 * half * v),
         lambda u, v: (0.0, 1.0, 0.0))
    return obj


def sphere():
    # The quads that touch a pole have two corners there, as in UV spheres that modelling tools
    # export: one of their two triangles has no area, and blocks nothing.
    obj = ObjWriter("Sphere: radius 1 resting on the floor, 24 x 12 quads (latitude-longitude).")
    centre, radius = (-1.3, 1.0, 0.2), 1.0

    def direction(u, v):
        theta, phi = math.pi * (1.0 - v), 2.0 * math.pi * u  # v = 0 at the bottom pole
        return (math.sin(theta) * math.cos(phi), math.cos(theta), -math.sin(theta) * math.sin(phi))

    grid(obj, 12, 24,
         lambda u, v: tuple(c + radius * d for c, d in zip(centre, direction(u, v))),
         direction)
    return obj


def torus():
    obj = ObjWriter("Torus: ring radius 0.9, tube radius 0.3, tilted 30 degrees, 32 x 12 quads.")
    centre, ring, tube, tilt = (1.4, 0.8, 0.4), 0.9, 0.3, math.radians(30.0)

    def rotate(p):  # about the x axis, lifting the far side of the ring
        x, y, z = p
        return (x, y * math.cos(tilt) - z * math.sin(tilt), y * math.sin(tilt) + z * math.cos(tilt))

    def frame(u, v):
        around, across = 2.0 * math.pi * u, 2.0 * math.pi * v
        normal = (math.cos(across) * math.cos(around), math.sin(across),
                  -math.cos(across) * math.sin(around))
        spine = (ring * math.cos(around), 0.0, -ring * math.sin(around))
        point = tuple(s + tube * n for s, n in zip(spine, normal))
        return rotate(point), rotate(normal)

    grid(obj, 12, 32,
         lambda u, v: tuple(c + p for c, p in zip(centre, frame(u, v)[0])),
         lambda u, v: frame(u, v)[1])
    return obj


def block():
    obj = ObjWriter("Block: a 0.8 cube on the floor, 4 x 4 quads per side, sharp edges.")
    size, base = 0.8, (0.2, 0.0, -1.9)
    # Each side: its normal and the two edge directions that span it counter-clockwise.
    sides = [
        ((1, 0, 0), (0, 0, -1), (0, 1, 0)),
        ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
        ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
        ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
        ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
        ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
    ]
    middle = (base[0], base[1] + size / 2, base[2])
    for normal, du, dv in sides:
        def point(u, v, normal=normal, du=du, dv=dv):
            return tuple(m + size * (n / 2 + (u - 0.5) * a + (v - 0.5) * b)
                         for m, n, a, b in zip(middle, normal, du, dv))
        grid(obj, 4, 4, point, lambda u, v, normal=normal: normal)
    return obj


MESHES = [("floor", floor), ("sphere", sphere), ("torus", torus), ("block", block)]


def main():
    os.makedirs(EXAMPLES, exist_ok=True)
    for name, make in MESHES:
        with open(os.path.join(EXAMPLES, name + ".obj"), "w", newline="\n") as out:
            out.write(make().text())
    with open(os.path.join(EXAMPLES, "example.scene"), "w", newline="\n") as out:
        out.writelines('"%s.obj" "%s"\n' % (name, name) for name, _ in MESHES)
    print("Wrote %s: example.scene and %s" % (
        os.path.normpath(EXAMPLES), ", ".join(name + ".obj" for name, _ in MESHES)))


if __name__ == "__main__":
    main()

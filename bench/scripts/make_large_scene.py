#!/usr/bin/env python3
"""Writes a large quad scene for whole-process benchmarks: four wavy height fields of
177 x 177 quads side by side, 751,896 vertex records in all, with texture coordinates and
smooth normals.

    bench/scripts/make_large_scene.py FOLDER

Writes FOLDER/large.scene and FOLDER/field0.obj ... field3.obj. Standard library only.
"""

import math
import os
import sys

SIZE = 177  # quads along each side of a field
FIELDS = 4


def write_field(path, offset):
    lines = []
    step = 1.0 / SIZE
    for j in range(SIZE + 1):
        for i in range(SIZE + 1):
            x, y = offset + i * step, j * step
            z = 0.05 * math.sin(9 * x) * math.cos(7 * y)
            lines.append("v %.6f %.6f %.6f" % (x, y, z))
    for j in range(SIZE + 1):
        for i in range(SIZE + 1):
            lines.append("vt %.6f %.6f" % (i * step, j * step))
    for j in range(SIZE + 1):
        for i in range(SIZE + 1):
            x, y = offset + i * step, j * step
            dx = 0.05 * 9 * math.cos(9 * x) * math.cos(7 * y)
            dy = -0.05 * 7 * math.sin(9 * x) * math.sin(7 * y)
            length = math.sqrt(dx * dx + dy * dy + 1)
            lines.append("vn %.6f %.6f %.6f" % (-dx / length, -dy / length, 1 / length))
    for j in range(SIZE):
        for i in range(SIZE):
            a = j * (SIZE + 1) + i + 1
            corners = (a, a + 1, a + SIZE + 2, a + SIZE + 1)
            lines.append("f " + " ".join("%d/%d/%d" % (c, c, c) for c in corners))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "large.scene"), "w") as scene:
        for f in range(FIELDS):
            write_field(os.path.join(folder, "field%d.obj" % f), 1.1 * f)
            scene.write('"field%d.obj" "field %d"\n' % (f, f))


if __name__ == "__main__":
    main()

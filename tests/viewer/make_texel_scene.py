"""Writes a low-poly scene for the viewer's texel tests into the current folder: a floor of two
triangles over [0, 1]^2 of UV, z up, with a box standing on it whose six faces lie side by side
in a 3 x 2 atlas. The box's shadow crosses the floor's two big triangles, which a per-vertex
bake cannot show (all four corners see the sky) and a texel bake does."""
floor = """v -2 -2 0
v 2 -2 0
v 2 2 0
v -2 2 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 1
f 1/1/1 2/2/1 3/3/1 4/4/1
"""
open("floor.obj", "w").write(floor)

cx, cy, hx, hy, hz = -0.3, 0.4, 0.35, 0.35, 0.8
faces = [
    ((cx - hx, cy - hy, 2 * hz), (2 * hx, 0, 0), (0, 2 * hy, 0), (0, 0, 1)),
    ((cx - hx, cy + hy, 0), (2 * hx, 0, 0), (0, -2 * hy, 0), (0, 0, -1)),
    ((cx + hx, cy - hy, 0), (0, 2 * hy, 0), (0, 0, 2 * hz), (1, 0, 0)),
    ((cx - hx, cy + hy, 0), (0, -2 * hy, 0), (0, 0, 2 * hz), (-1, 0, 0)),
    ((cx + hx, cy + hy, 0), (-2 * hx, 0, 0), (0, 0, 2 * hz), (0, 1, 0)),
    ((cx - hx, cy - hy, 0), (2 * hx, 0, 0), (0, 0, 2 * hz), (0, -1, 0)),
]
lines = []
for f, (o, du, dv, n) in enumerate(faces):
    u0, v0 = (f % 3) / 3, (f // 3) / 2
    for i, j in ((0, 0), (1, 0), (1, 1), (0, 1)):
        lines.append("v %g %g %g" % tuple(o[k] + du[k] * i + dv[k] * j for k in range(3)))
        # A margin inside each tile keeps the charts apart.
        lines.append("vt %.6f %.6f" % (u0 + (0.02 + 0.96 * i) / 3, v0 + (0.02 + 0.96 * j) / 2))
    lines.append("vn %g %g %g" % n)
    a = 4 * f + 1
    lines.append("f " + " ".join("%d/%d/%d" % (a + c, a + c, f + 1) for c in range(4)))
open("box.obj", "w").write("\n".join(lines) + "\n")
open("texels.scene", "w").write('"floor.obj" "floor"\n"box.obj" "box"\n')

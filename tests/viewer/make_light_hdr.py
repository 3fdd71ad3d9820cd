"""Writes a small Radiance .hdr light for the browser tests: a blue sky brightening towards the
horizon over a dark ground, and a small bright warm sun 40 degrees high at azimuth 60 degrees,
as flat RGBE pixels (64 x 32, equirectangular, z up). Usage: make_light_hdr.py OUT.hdr"""
import math
import sys

WIDTH, HEIGHT = 64, 32


def rgbe(r, g, b):
    top = max(r, g, b)
    if top < 1e-32:
        return bytes(4)
    mantissa, exponent = math.frexp(top)
    scale = mantissa * 256.0 / top
    return bytes([int(r * scale), int(g * scale), int(b * scale), exponent + 128])


def radiance(theta, phi):
    z = math.cos(theta)
    x, y = math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi)
    sun = (math.cos(math.radians(40)) * math.cos(math.radians(60)),
           math.cos(math.radians(40)) * math.sin(math.radians(60)), math.sin(math.radians(40)))
    if x * sun[0] + y * sun[1] + z * sun[2] > math.cos(math.radians(8)):
        return (30.0, 26.0, 20.0)
    if z > 0:
        return (0.4 + 0.5 * (1 - z), 0.6 + 0.4 * (1 - z), 1.2)
    return (0.25, 0.2, 0.15)


pixels = bytearray()
for row in range(HEIGHT):
    theta = math.pi * (row + 0.5) / HEIGHT
    for column in range(WIDTH):
        phi = math.pi - 2 * math.pi * (column + 0.5) / WIDTH
        pixels += rgbe(*radiance(theta, phi))
with open(sys.argv[1], "wb") as out:
    out.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (HEIGHT, WIDTH))
    out.write(pixels)

"""Vellordin: spherical-harmonic transfer coefficients for the vertices of OBJ and glTF meshes.

    import vellordin
    scene = vellordin.load_scene("example.scene")
    arrays = scene.bake("shadowed", seed=1)   # one (records, 16) float64 array per mesh
    scene.write()                             # the .shc files vellordin-bake writes
    picture = scene.render("sun")             # (480, 640, 3) uint8 sRGB

The work is done by the compiled extension vellordin._vellordin, which this package re-exports.
"""

from ._vellordin import (
    Cancelled,
    InputError,
    MemoryBudgetError,
    Scene,
    __version__,
    bake_files,
    bake_shard,
    light_presets,
    load_scene,
    merge_shards,
)

__all__ = [
    "Cancelled",
    "InputError",
    "MemoryBudgetError",
    "Scene",
    "bake_files",
    "bake_shard",
    "light_presets",
    "load_scene",
    "merge_shards",
]

# Shown as vellordin.Scene and so on: the extension's module name is an implementation detail.
for _name in __all__:
    try:
        globals()[_name].__module__ = __name__
    except (AttributeError, TypeError):
        pass
del _name

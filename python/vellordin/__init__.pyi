from os import PathLike
from typing import Callable, Literal, Mapping, Sequence, overload

import numpy as np
import numpy.typing as npt

__version__: str

Mode = Literal["fast", "shadowed", "self-shadowed"]
Progress = Callable[[int, str], bool | None]
StrPath = str | PathLike[str]
# A grey albedo, or linear red, green and blue, each from 0 to 1.
Albedo = float | tuple[float, float, float]
MissingTextures = Literal["error", "grey"]
# Bytes, or a count with K, M, G or T (1024-based): "512M", "4G". None or 0: the default.
MemoryBudget = int | str | None
# A texel texture's size, (W, H), for every mesh or by mesh name.
Texels = tuple[int, int] | Mapping[str, tuple[int, int]]
# A mesh's coefficients, and its texel texture and coverage mask (None without a texture).
TexelBake = tuple[
    npt.NDArray[np.float64], npt.NDArray[np.float32] | None, npt.NDArray[np.bool_] | None
]

class InputError(Exception):
    file: str
    line: int
    reason: str

class Cancelled(Exception): ...
class MemoryBudgetError(RuntimeError): ...

class Scene:
    @property
    def meshes(self) -> list[str]: ...
    @property
    def record_counts(self) -> list[int]: ...
    @property
    def paths(self) -> list[str]: ...
    @property
    def warnings(self) -> list[str]: ...
    @property
    def last_seed(self) -> int | None: ...
    @overload
    def bake(
        self,
        mode: Mode = "fast",
        bounces: int = 0,
        albedo: Albedo | Mapping[str, Albedo] = 0.5,
        albedo_by_name: Mapping[str, Albedo] | None = None,
        materials: bool | None = None,
        bands: int = 4,
        samples: int = 2500,
        seed: int | None = None,
        threads: int = 0,
        progress: Progress | None = None,
        texels: None = None,
        uv: Literal[0, 1] | None = None,
        memory_budget: MemoryBudget = None,
    ) -> list[npt.NDArray[np.float64]]: ...
    @overload
    def bake(
        self,
        mode: Mode = "fast",
        bounces: int = 0,
        albedo: Albedo | Mapping[str, Albedo] = 0.5,
        albedo_by_name: Mapping[str, Albedo] | None = None,
        materials: bool | None = None,
        bands: int = 4,
        samples: int = 2500,
        seed: int | None = None,
        threads: int = 0,
        progress: Progress | None = None,
        *,
        texels: Texels,
        uv: Literal[0, 1] | None = None,
        memory_budget: MemoryBudget = None,
    ) -> list[TexelBake]: ...
    def write(
        self,
        format: Literal["shc", "npy"] = "shc",
        float32: bool = False,
        bands: int | None = None,
        half: bool = False,
    ) -> list[str]: ...
    def render(
        self,
        light: str = "sky",
        width: int = 640,
        height: int = 480,
        azimuth: float = 0.0,
        elevation: float = 25.0,
        surface_albedo: float = 0.8,
        albedo: float | None = None,
        up: Literal["z", "y"] | None = None,
    ) -> npt.NDArray[np.uint8]: ...

def load_scene(
    path: StrPath,
    faces: Literal["quads", "any"] = "quads",
    base: StrPath | None = None,
    materials: bool = False,
    missing_textures: MissingTextures = "error",
) -> Scene: ...
def bake_files(
    scene_path: StrPath,
    *,
    mode: Mode = "fast",
    bounces: int = 0,
    albedo: Albedo | Mapping[str, Albedo] = 0.5,
    albedo_by_name: Mapping[str, Albedo] | None = None,
    materials: bool = False,
    missing_textures: MissingTextures = "error",
    bands: int = 4,
    samples: int = 2500,
    seed: int | None = None,
    threads: int = 0,
    progress: Progress | None = None,
    faces: Literal["quads", "any"] = "quads",
    format: Literal["shc", "npy"] = "shc",
    float32: bool = False,
    gltf: StrPath | None = None,
    manifest: StrPath | None = None,
    log: Callable[[str], object] | None = None,
    base: StrPath | None = None,
    up: Literal["z", "y"] | None = None,
    texels: Texels | None = None,
    half: bool = False,
    dilation: int | None = None,
    uv: Literal[0, 1] | None = None,
    memory_budget: MemoryBudget = None,
) -> None: ...
def bake_shard(
    scene_path: StrPath,
    shard: int,
    shards: int,
    *,
    pass_index: int = 0,
    previous: StrPath | None = None,
    out: StrPath | None = None,
    mode: Mode = "fast",
    bounces: int = 0,
    albedo: Albedo | Mapping[str, Albedo] = 0.5,
    albedo_by_name: Mapping[str, Albedo] | None = None,
    materials: bool = False,
    missing_textures: MissingTextures = "error",
    bands: int = 4,
    samples: int = 2500,
    seed: int | None = None,
    threads: int = 0,
    faces: Literal["quads", "any"] = "quads",
    progress: Progress | None = None,
    log: Callable[[str], object] | None = None,
    base: StrPath | None = None,
    up: Literal["z", "y"] | None = None,
    texels: Texels | None = None,
    half: bool = False,
    dilation: int | None = None,
    uv: Literal[0, 1] | None = None,
    memory_budget: MemoryBudget = None,
) -> str: ...
def merge_shards(
    scene_path: StrPath,
    files: Sequence[StrPath],
    *,
    pass_out: StrPath | None = None,
    mode: Mode = "fast",
    bounces: int = 0,
    albedo: Albedo | Mapping[str, Albedo] = 0.5,
    albedo_by_name: Mapping[str, Albedo] | None = None,
    materials: bool = False,
    missing_textures: MissingTextures = "error",
    bands: int = 4,
    samples: int = 2500,
    seed: int | None = None,
    threads: int = 0,
    faces: Literal["quads", "any"] = "quads",
    format: Literal["shc", "npy"] = "shc",
    float32: bool = False,
    gltf: StrPath | None = None,
    manifest: StrPath | None = None,
    progress: Progress | None = None,
    log: Callable[[str], object] | None = None,
    base: StrPath | None = None,
    up: Literal["z", "y"] | None = None,
    texels: Texels | None = None,
    half: bool = False,
    dilation: int | None = None,
    uv: Literal[0, 1] | None = None,
    memory_budget: MemoryBudget = None,
) -> None: ...
def light_presets() -> dict[str, str]: ...

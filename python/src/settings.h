#pragma once

// The bake's options as Python passes them, checked once with the baker's limits: a value the
// command line would refuse raises ValueError with the reason.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/compute_task.h"
#include "output/coefficient_formats.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene/up_axis.h"

namespace vellordin::python {

namespace py = pybind11;

struct BakeRequest {
  bool fast = true;
  bool selfShadow = false;
  // threads, samples, bands, bounces, albedo and the seed (the clock's, with seedFromClock,
  // when None); the rest left alone
  ComputeOptions compute;
  std::string meshBase;  // where relative mesh paths resolve; empty: the working directory
};

// mode: "fast", "shadowed" or "self-shadowed"; albedo: a number, an (r, g, b) sequence of
// linear values, or a mapping of mesh names to either (then albedoByName must be None);
// albedoByName: None or such a mapping. A grey colour counts as its number, and a name's value
// wins over the materials, which win over the albedo of every mesh, as the baker's --albedo.
// materials: the meshes' own colours, where no name gives one (needs bounces); seed: None or an
// int from 0 to 2^32 - 1.
BakeRequest ReadBakeRequest(const std::string& mode, int bounces, const py::object& albedo,
                            const py::object& albedoByName, bool materials, int bands, int samples,
                            const py::object& seed, int threads);

// The texel options, as the baker's --texels and --uv: texels None (per vertex only), (W, H)
// for every mesh, or a mapping {mesh name: (W, H)} for some; each side from 1 to 16384. uv
// None (the second set where a mesh has one, else the first), 0 or 1. ValueError otherwise.
void ReadTexels(const py::object& texels, const py::object& uv, ComputeOptions& options);

// memory_budget as the baker's --memory-budget: None or 0 (the default share of physical
// memory), an int of bytes, or a str such as "512M" or "4G" (ParseByteCount); ValueError with
// the baker's wording for any other int or str, TypeError for another type.
std::uint64_t ReadMemoryBudget(const py::object& budget);

// The load's options for materials: missingTextures "error" or "grey" (which needs materials),
// as the baker's --materials and --missing-textures.
SceneLoadOptions ReadLoadOptions(FaceRule faces, const std::string& meshBase, bool materials,
                                 const std::string& missingTextures);

// A path given as str or os.PathLike.
std::string ReadPath(const py::object& path);
// A base folder for mesh paths: None (the working directory, "") or a path.
std::string ReadBase(const py::object& base);

FaceRule ReadFaces(const std::string& faces);
// "z" or "y", or None: the scene file's convention (DefaultUpAxis); ValueError otherwise.
UpAxis ReadUp(const py::object& up, std::string_view sceneFile);
CoefficientFormat ReadFormat(const std::string& format);
// bands from 1 to 4.
int ReadBands(int bands);

// The albedo of every mesh (ResolveAlbedo), or ValueError naming the unknown mesh.
std::vector<double> MeshAlbedo(const Scene& scene, const ComputeOptions& options);

}  // namespace vellordin::python

// vellordin._vellordin: the core library for Python. The package vellordin re-exports it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bake_files.h"
#include "python_errors.h"
#include "python_scene.h"
#include "render/environment_light.h"
#include "scene/scene.h"
#include "settings.h"

namespace vellordin::python {
namespace {

std::unique_ptr<PythonScene> Load(const py::object& path, const std::string& faces,
                                  const py::object& base, bool materials,
                                  const std::string& missingTextures) {
  const std::string file = ReadPath(path);
  const SceneLoadOptions load =
      ReadLoadOptions(ReadFaces(faces), ReadBase(base), materials, missingTextures);
  std::unique_ptr<Scene> scene;
  {
    const py::gil_scoped_release release;
    scene = LoadScene(file, load);
  }
  return std::make_unique<PythonScene>(std::move(scene), DefaultUpAxis(file), materials, file);
}

py::dict Presets() {
  py::dict presets;
  for (const LightPreset& preset : LightPresets()) {
    presets[py::str(std::string(preset.name))] = preset.description;
  }
  return presets;
}

}  // namespace
}  // namespace vellordin::python

PYBIND11_MODULE(_vellordin, module) {
  namespace py = pybind11;
  using namespace vellordin::python;
  module.doc() =
      "Spherical-harmonic transfer coefficients for the vertices of a scene's meshes: load a "
      "scene, bake it, use the coefficients as NumPy arrays, write the coefficient files, draw "
      "a relit preview.";
  // pybind11 looks numpy up once, in function-local statics, at the first array it makes.
  // Made here, under the import lock, rather than in the first bakes: two threads making
  // their first arrays at once would deadlock, one holding the static's guard while it waits
  // for the GIL, the other holding the GIL while it waits for the guard.
  py::array_t<double>(0);
  py::array_t<std::uint8_t>(0);
  RegisterErrors(module);
  BindScene(module);
  module.def("load_scene", &Load, py::arg("path"), py::arg("faces") = "quads",
             py::arg("base") = py::none(), py::arg("materials") = false,
             py::arg("missing_textures") = "error",
             R"(Reads a scene file (or a .gltf / .glb file) and its meshes.

faces: "quads" reads OBJ quads whose corners give p/t/n; "any" also triangles, polygons,
negative numbers and corners without a texture coordinate or normal (vellordin-bake --faces).
Relative mesh paths resolve against `base`, a folder (default None: the working directory).
materials: also read each mesh's materials (OBJ mtllib/usemtl Kd and map_Kd; glTF base colour
factor, texture and COLOR_0), whose colours Scene.bake then reflects into its bounces
(vellordin-bake --materials). missing_textures: "error" (a texture that is missing or cannot
be read raises InputError naming it and its material) or "grey" (a warning, and the surface
reflects grey; --missing-textures=grey).
Raises InputError (file, line, reason) for
anything the readers cannot use; a missing mesh file is only a warning (Scene.warnings).)");
  BindBakeFiles(module);
  module.def("light_presets", &Presets,
             "The light presets Scene.render takes: {name: one-line description}.");
  module.attr("__version__") = VELLORDIN_VERSION;
}

#pragma once

// vellordin.Scene: a loaded scene, its bakes, their coefficient files and previews.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/compute_task.h"
#include "engine/texel_bake.h"
#include "render/preview_scene.h"
#include "scene/scene.h"
#include "scene/up_axis.h"

namespace vellordin::python {

namespace py = pybind11;

class PythonScene {
 public:
  // up: the scene's up axis, for render() when it is not given; materials: the load read the
  // meshes' materials, which bake() then uses unless told otherwise; sceneFile: the path it
  // was read from, as given, which write() names when a file would overwrite it.
  PythonScene(std::unique_ptr<Scene> scene, UpAxis up, bool materials = false,
              std::string sceneFile = {});

  std::vector<std::string> MeshNames() const;
  std::vector<std::uint32_t> RecordCounts() const;
  std::vector<std::string> Paths() const;
  const std::vector<std::string>& Warnings() const { return scene_->warnings; }
  std::optional<std::uint32_t> LastSeed();

  py::list Bake(const std::string& mode, int bounces, const py::object& albedo,
                const py::object& albedoByName, const py::object& materials, int bands, int samples,
                const py::object& seed, int threads, const py::object& progress,
                const py::object& texels, const py::object& uv, const py::object& memoryBudget);
  py::list Write(const std::string& format, bool float32, const py::object& bands, bool half);
  py::array_t<std::uint8_t> Render(const std::string& light, int width, int height,
                                   double azimuthDegrees, double elevationDegrees,
                                   double surfaceAlbedo, const py::object& oldAlbedo,
                                   const py::object& up);

 private:
  std::unique_ptr<Scene> scene_;
  UpAxis up_;
  bool materials_;
  std::string sceneFile_;
  // A bake writes the records; writing files and drawing read them. Taken without waiting: a
  // second thread's call fails at once rather than blocking (a callback of the bake itself
  // might be the caller).
  std::shared_mutex records_;
  // Set after a bake that ran to its end: its bands and seed. The records past bands^2 hold 0.
  struct Baked {
    int bands = 0;
    std::uint32_t seed = 0;
  };
  std::optional<Baked> baked_;
  // The last bake's texel textures by mesh (width 0 for a mesh baked per vertex only), for
  // write() and render(); none after a bake without texels. texelOptions_: the bake's texel
  // sizes and uv, which say where write() puts textures and what it may not overwrite.
  std::vector<TexelTexture> textures_;
  ComputeOptions texelOptions_;
  // The records in the renderer's form, made at the first picture after a bake.
  std::mutex previewMutex_;
  std::shared_ptr<const PreviewScene> preview_;
};

void BindScene(py::module_& module);

}  // namespace vellordin::python

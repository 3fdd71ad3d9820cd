#include "settings.h"

#include <cmath>
#include <limits>
#include <utility>

#include "engine/projection_options.h"
#include "engine/sample_set.h"
#include "scene/worker_threads.h"

namespace vellordin::python {
namespace {

double ReadAlbedo(double albedo, const std::string& what) {
  if (!(albedo >= 0.0 && albedo <= 1.0)) {
    throw py::value_error(what + " must be from 0 to 1, not " +
                          py::repr(py::float_(albedo)).cast<std::string>());
  }
  return albedo;
}

}  // namespace

BakeRequest ReadBakeRequest(const std::string& mode, int bounces, double albedo,
                            const py::object& albedoByName, int bands, int samples,
                            const py::object& seed, int threads) {
  BakeRequest request;
  if (mode == "fast") {
    request.fast = true;
  } else if (mode == "shadowed" || mode == "self-shadowed") {
    request.fast = false;
    request.selfShadow = mode == "self-shadowed";
  } else {
    throw py::value_error("mode must be \"fast\", \"shadowed\" or \"self-shadowed\", not \"" +
                          mode + "\"");
  }
  if (bounces < 0 || bounces > kMaxBounces) {
    throw py::value_error("bounces must be from 0 to " + std::to_string(kMaxBounces) + ", not " +
                          std::to_string(bounces));
  }
  if (bounces > 0 && request.fast) {
    throw py::value_error(
        "bounces: fast mode has no occluders to reflect light; use mode=\"shadowed\" or "
        "mode=\"self-shadowed\"");
  }
  ComputeOptions& compute = request.compute;
  compute.bounces = bounces;
  compute.albedo = ReadAlbedo(albedo, "albedo");
  if (!albedoByName.is_none()) {
    // dict() accepts any mapping and keeps its order.
    for (const auto& [name, value] : py::dict(albedoByName)) {
      if (!py::isinstance<py::str>(name) ||
          !(py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value))) {
        throw py::type_error("albedo_by_name must map mesh names (str) to albedos (float)");
      }
      const auto meshName = py::cast<std::string>(name);
      compute.albedoByName.emplace_back(
          meshName, ReadAlbedo(py::cast<double>(value), "the albedo of \"" + meshName + "\""));
    }
  }
  // As the baker's --albedo: an albedo scales only bounced light, so one asked for without
  // bounces would change nothing. The default albedo cannot be told from one given alike.
  if (bounces == 0 &&
      (compute.albedo != ComputeOptions{}.albedo || !compute.albedoByName.empty())) {
    throw py::value_error(
        std::string(compute.albedoByName.empty() ? "albedo" : "albedo_by_name") +
        ": only bounced light is reflected with an albedo, and this bake has no bounces; give "
        "bounces from 1 to 8");
  }
  compute.output.bands = ReadBands(bands);
  if (!IsSampleCount(samples)) {
    throw py::value_error("samples must be k x k for a whole k from 10 to 200, not " +
                          std::to_string(samples));
  }
  compute.samples = samples;
  if (!seed.is_none()) {
    if (!py::isinstance<py::int_>(seed)) throw py::type_error("seed must be an int or None");
    const auto value = py::cast<long long>(seed);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
      throw py::value_error("seed must be from 0 to 4294967295, not " + std::to_string(value));
    }
    compute.seed = static_cast<std::uint32_t>(value);
  } else {
    compute.seed = ClockSeed();
    compute.seedFromClock = true;
  }
  if (threads < 0 || threads > static_cast<int>(kMaxThreads)) {
    throw py::value_error("threads must be from 0 (every hardware thread) to " +
                          std::to_string(kMaxThreads) + ", not " + std::to_string(threads));
  }
  compute.threads = static_cast<unsigned>(threads);
  return request;
}

std::string ReadPath(const py::object& path) {
  return py::cast<std::string>(py::module_::import("os").attr("fspath")(path));
}

std::string ReadBase(const py::object& base) { return base.is_none() ? "" : ReadPath(base); }

FaceRule ReadFaces(const std::string& faces) {
  if (faces == "quads") return FaceRule::kQuads;
  if (faces == "any") return FaceRule::kAny;
  throw py::value_error("faces must be \"quads\" or \"any\", not \"" + faces + "\"");
}

UpAxis ReadUp(const py::object& up, std::string_view sceneFile) {
  if (up.is_none()) return DefaultUpAxis(sceneFile);
  const std::string text = py::str(up);
  if (const std::optional<UpAxis> axis = ParseUpAxis(text)) return *axis;
  throw py::value_error("up must be \"z\", \"y\" or None, not \"" + text + "\"");
}

CoefficientFormat ReadFormat(const std::string& format) {
  if (format == "shc") return CoefficientFormat::kShc;
  if (format == "npy") return CoefficientFormat::kNpy;
  throw py::value_error("format must be \"shc\" or \"npy\", not \"" + format + "\"");
}

int ReadBands(int bands) {
  if (bands < 1 || bands > kBandCount) {
    throw py::value_error("bands must be from 1 to 4, not " + std::to_string(bands));
  }
  return bands;
}

std::vector<double> MeshAlbedo(const Scene& scene, const ComputeOptions& options) {
  std::vector<double> albedo;
  if (std::optional<std::string> problem = ResolveAlbedo(scene, options, &albedo)) {
    // The app layer words it for the command line; here the option has another name.
    const std::string option = "--albedo";
    if (problem->starts_with(option)) problem->replace(0, option.size(), "albedo_by_name");
    throw py::value_error(*problem);
  }
  return albedo;
}

}  // namespace vellordin::python

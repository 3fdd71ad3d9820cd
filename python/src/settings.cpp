/*
 * Turns the loosely typed arguments of a Python call into the typed options that the engine and
 * the loader take, and raises a Python exception at the first value it refuses. ReadBakeRequest
 * gathers a bake's settings in one request, sending albedos through the colour helpers, which sort
 * them into grey and coloured values. ReadTexels adds to options the caller already holds, while
 * the smaller readers each turn one argument into one value. No state is kept between calls, and
 * the readers of Python objects need the GIL held.
 */
#include "settings.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "engine/projection_options.h"
#include "engine/sample_set.h"
#include "scene/memory_budget.h"
#include "scene/worker_threads.h"

namespace vellordin::python {
namespace {

// The range test is written as a negation so that NaN, which fails both comparisons, is refused
// too.
double ReadAlbedo(double albedo, const std::string& what) {
  if (!(albedo >= 0.0 && albedo <= 1.0)) {
    // Python's own repr gives the number as the caller would write it, 1.5 rather than the
    // 1.500000 of std::to_string.
    throw py::value_error(what + " must be from 0 to 1, not " +
                          py::repr(py::float_(albedo)).cast<std::string>());
  }
  return albedo;
}

// Subclasses count as well, so a numpy float64 passes as a float, and True and False pass as ints.
bool IsNumber(const py::handle& value) {
  return py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value);
}

// A number (a grey) or an (r, g, b) sequence of numbers, each from 0 to 1; nothing else.
std::optional<Rgb> ReadColour(const py::handle& value, const std::string& what) {
  if (IsNumber(value)) {
    // A number becomes three equal channels, so callers handle one type; IsGrey later turns {0.5,
    // 0.5, 0.5} back into 0.5.
    const double grey = ReadAlbedo(py::cast<double>(value), what);
    return Rgb{grey, grey, grey};
  }
  // A wrong type or length comes back empty instead of throwing, so that each caller can word the
  // TypeError for its own option. A number of the right type but out of range has thrown in
  // ReadAlbedo.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)) return std::nullopt;
  const auto items = py::reinterpret_borrow<py::sequence>(value);
  if (items.size() != 3) return std::nullopt;
  Rgb rgb{};
  for (std::size_t c = 0; c < 3; ++c) {
    if (!IsNumber(items[c])) return std::nullopt;
    rgb[c] = ReadAlbedo(py::cast<double>(items[c]), what);
  }
  return rgb;
}

// Exact equality, so that only a colour that loses nothing becomes a single number: (0.5, 0.5,
// 0.5) is grey, (0.5, 0.5, 0.51) stays a colour.
bool IsGrey(const Rgb& rgb) { return rgb[0] == rgb[1] && rgb[1] == rgb[2]; }

// Each name's albedo into the grey or the coloured list, as the baker's --albedo NAME=...
void ReadNamedAlbedo(const py::object& mapping, const std::string& option,
                     ComputeOptions& compute) {
  // dict() accepts any mapping and keeps its order.
  for (const auto& [name, value] : py::dict(mapping)) {
    // The key's type is tested first because the error text quotes the name. A key that is not a
    // str gives an empty result and so shares the TypeError below.
    const std::optional<Rgb> rgb =
        py::isinstance<py::str>(name)
            ? ReadColour(value, "the albedo of \"" + py::cast<std::string>(name) + "\"")
            : std::nullopt;
    if (!rgb) {
      throw py::type_error(option +
                           " must map mesh names (str) to albedos (a float or an (r, g, b) "
                           "tuple of floats)");
    }
    const auto meshName = py::cast<std::string>(name);
    if (IsGrey(*rgb)) {
      // With {"a": 0.5, "b": (0.8, 0.2, 0.2)}, a lands here and b in the coloured list. Dict keys
      // are unique, so one mapping never puts a name in both.
      compute.albedoByName.emplace_back(meshName, (*rgb)[0]);
    } else {
      compute.albedoColourByName.emplace_back(meshName, *rgb);
    }
  }
}

}  // namespace

// The request is built locally and returned whole, so a throw part way leaves the caller nothing
// half filled. The order of the checks decides which error is reported when several arguments are
// wrong.
BakeRequest ReadBakeRequest(const std::string& mode, int bounces, const py::object& albedo,
                            const py::object& albedoByName, bool materials, int bands, int samples,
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
  // Tested before ReadColour, because a mapping class with __getitem__ can pass there as a
  // sequence. The abstract base class admits mappings that are not dicts, such as a mappingproxy.
  const bool albedoIsMapping =
      py::isinstance<py::dict>(albedo) ||
      py::isinstance(albedo, py::module_::import("collections.abc").attr("Mapping"));
  if (albedoIsMapping) {
    if (!albedoByName.is_none()) {
      throw py::type_error(
          "give the albedo of named meshes as albedo or as albedo_by_name, "
          "not both");
    }
    ReadNamedAlbedo(albedo, "albedo", compute);
  } else {
    const std::optional<Rgb> rgb = ReadColour(albedo, "albedo");
    if (!rgb) {
      throw py::type_error(
          "albedo must be a float, an (r, g, b) tuple of floats or a mapping of mesh names to "
          "either");
    }
    // A grey colour is the number: its bake and files are a grey bake's.
    if (IsGrey(*rgb)) {
      compute.albedo = (*rgb)[0];
    } else {
      // compute.albedo keeps its default here, which is why the check for a bake without bounces
      // has to test albedoColour as well.
      compute.albedoColour = *rgb;
    }
  }
  // An empty mapping adds no names, so it is accepted even when there are no bounces.
  if (!albedoByName.is_none()) ReadNamedAlbedo(albedoByName, "albedo_by_name", compute);
  // As the baker's --albedo: an albedo scales only bounced light, so one asked for without
  // bounces would change nothing. The default albedo cannot be told from one given alike.
  const bool named = !compute.albedoByName.empty() || !compute.albedoColourByName.empty();
  if (bounces == 0 &&
      (compute.albedo != ComputeOptions{}.albedo || compute.albedoColour || named)) {
    // Names can also have come through albedo as a mapping; the message blames albedo_by_name only
    // if that argument was given.
    throw py::value_error(
        std::string(named && !albedoByName.is_none() ? "albedo_by_name" : "albedo") +
        ": only bounced light is reflected with an albedo, and this bake has no bounces; give "
        "bounces from 1 to 8");
  }
  if (bounces == 0 && materials) {
    throw py::value_error(
        "materials: only bounced light is reflected with the materials' colours, and this bake "
        "has no bounces; give bounces from 1 to 8");
  }
  compute.materials = materials;
  compute.output.bands = ReadBands(bands);
  // The count is the whole product, not k: 100 is 10 x 10, while 150 is no square and is refused.
  if (!IsSampleCount(samples)) {
    throw py::value_error("samples must be k x k for a whole k from 10 to 200, not " +
                          std::to_string(samples));
  }
  compute.samples = samples;
  if (!seed.is_none()) {
    if (!py::isinstance<py::int_>(seed)) throw py::type_error("seed must be an int or None");
    // Read in 64 bits so that the range is checked before narrowing; 4294967296 would otherwise
    // wrap to 0.
    const auto value = py::cast<long long>(seed);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
      throw py::value_error("seed must be from 0 to 4294967295, not " + std::to_string(value));
    }
    compute.seed = static_cast<std::uint32_t>(value);
  } else {
    compute.seed = ClockSeed();
    // Tells ComputeThread to log the seed, without which a bake seeded by the clock could not be
    // repeated.
    compute.seedFromClock = true;
  }
  if (threads < 0 || threads > static_cast<int>(kMaxThreads)) {
    throw py::value_error("threads must be from 0 (every hardware thread) to " +
                          std::to_string(kMaxThreads) + ", not " + std::to_string(threads));
  }
  compute.threads = static_cast<unsigned>(threads);
  return request;
}

// Entries are added as they are read, so after a throw the options may already hold the earlier
// ones.
void ReadTexels(const py::object& texels, const py::object& uv, ComputeOptions& options) {
  const auto size = [](const py::handle& value, const std::string& what) {
    std::pair<long long, long long> side{0, 0};
    try {
      side = value.cast<std::pair<long long, long long>>();
    } catch (const py::cast_error&) {
      throw py::value_error(what + " must be (W, H), each from 1 to 16384");
    }
    // Checked while still signed and wide, before the cast to 32 bits. A width of 0 must not get
    // through, since BakeOutputs takes it to mean a mesh without a texture.
    if (side.first < 1 || side.second < 1 || side.first > 16384 || side.second > 16384)
      throw py::value_error(what + " must be (W, H), each from 1 to 16384");
    return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(side.first),
                                                   static_cast<std::uint32_t>(side.second)};
  };
  if (py::isinstance<py::dict>(texels)) {
    for (const auto& [name, value] : py::reinterpret_borrow<py::dict>(texels)) {
      if (!py::isinstance<py::str>(name)) throw py::value_error("texels' keys must be mesh names");
      const std::string text = py::cast<std::string>(name);
      const auto wh = size(value, "texels[\"" + text + "\"]");
      // "*": every mesh not named, as a plain --texels WxH beside --texels NAME=WxH.
      if (text == "*") {
        options.texelWidth = wh.first;
        options.texelHeight = wh.second;
      } else {
        // From {"*": (256, 256), "wall": (1024, 512)}, wall is listed here with its own size and
        // 256 x 256 becomes the general size.
        options.texelsByName.emplace_back(text, wh);
      }
    }
  } else if (!texels.is_none()) {
    const auto wh = size(texels, "texels");
    options.texelWidth = wh.first;
    options.texelHeight = wh.second;
  }
  if (!uv.is_none()) {
    // A value that is not an int becomes -1, so it falls under the same refusal as an int out of
    // range.
    const long long set = py::isinstance<py::int_>(uv) ? uv.cast<long long>() : -1;
    if (set != 0 && set != 1) throw py::value_error("uv must be 0, 1 or None");
    options.texelUvSet = static_cast<int>(set);
  }
}

std::uint64_t ReadMemoryBudget(const py::object& budget) {
  if (budget.is_none()) return 0;
  // An int goes through the baker's parser as its decimal digits, so that a negative one or
  // one past 64 bits is refused in the same words as the text would be.
  const bool isInt = py::isinstance<py::int_>(budget) && !py::isinstance<py::bool_>(budget);
  // Python's bool is a subclass of int, so without its exclusion from isInt, True would go to the
  // parser as the text "True" instead of raising TypeError.
  if (!isInt && !py::isinstance<py::str>(budget)) {
    throw py::type_error("memory_budget must be an int (bytes), a str such as \"4G\" or None");
  }
  const std::string text = py::str(budget);
  if (const std::optional<std::uint64_t> bytes = ParseByteCount(text)) return *bytes;
  throw py::value_error("memory_budget " + ByteCountProblem(text));
}

SceneLoadOptions ReadLoadOptions(FaceRule faces, const std::string& meshBase, bool materials,
                                 const std::string& missingTextures) {
  if (missingTextures != "error" && missingTextures != "grey") {
    throw py::value_error("missing_textures must be \"error\" or \"grey\", not \"" +
                          missingTextures + "\"");
  }
  // Refused rather than ignored, so that a caller who forgot materials=True learns that the choice
  // has no effect.
  if (missingTextures == "grey" && !materials) {
    throw py::value_error(
        "missing_textures=\"grey\" goes with materials=True: without it no texture is read");
  }
  SceneLoadOptions load;
  load.faces = faces;
  load.meshBase = meshBase;
  load.materials = materials;
  load.missingTexturesGrey = missingTextures == "grey";
  return load;
}

std::string ReadPath(const py::object& path) {
  // os.fspath returns a str unchanged, asks a path object for its text, and raises Python's
  // TypeError for anything else.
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
  // An object of another type is judged by its text as well, so 5 is refused as "5".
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
    // Only a leading option name is swapped, so the same characters later in the text, perhaps in
    // a mesh's name, stay as they are.
    if (problem->starts_with(option)) problem->replace(0, option.size(), "albedo_by_name");
    throw py::value_error(*problem);
  }
  return albedo;
}

}  // namespace vellordin::python

/*
 * Implements the Python Scene object: it bakes transfer coefficients for a loaded scene, returns
 * them as NumPy arrays, writes them to files and draws pictures from them. Bake leaves its results
 * in the scene's meshes, baked_, textures_ and texelOptions_; Write and Render work from those and
 * refuse to run until a bake has finished. Bake takes the records_ lock exclusively and the
 * readers of its results share it, in each case by trying, so a clash between threads raises an
 * error instead of waiting. The first Render after a bake builds preview_, which has a mutex of
 * its own.
 */
#include "python_scene.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "app/compute_task.h"
#include "background_run.h"
#include "engine/bounce.h"
#include "engine/projection.h"
#include "engine/sample_set.h"
#include "engine/texel_bake.h"
#include "output/coefficient_formats.h"
#include "output/texel_files.h"
#include "python_errors.h"
#include "render/environment_light.h"
#include "render/light_image.h"
#include "render/renderer.h"
#include "scene/file_identity.h"
#include "scene/texel_layout.h"
#include "settings.h"

namespace vellordin::python {
namespace {

constexpr int kMaxPictureSide = 16384;  // as vellordin-render's --size

// For callers that could not get records_ shared: Bake is the one that holds it exclusively.
[[noreturn]] void ThrowBusy() {
  throw std::runtime_error("the scene is being baked on another thread");
}

// For Bake, whose exclusive try fails on a running Write or Render as well as on another bake.
[[noreturn]] void ThrowInUse() {
  throw std::runtime_error("the scene is being baked, written or drawn on another thread");
}

// A light as vellordin-render reads --light, or ValueError.
EnvironmentLight LightNamed(const std::string& light) {
  if (std::optional<EnvironmentLight> resolved = ResolveLight(light)) return *resolved;
  throw py::value_error("light \"" + light + "\" is not a preset or a .hdr file; the presets are " +
                        LightPresetNames());
}

// A texture as the .npy file the baker writes holds it: float32, shape (H, W, B^2), or
// (H, W, 3, B^2) for a coloured bake; and its coverage mask, (H, W) bool.
std::pair<py::array, py::array> TexelArrays(const TexelTexture& texture) {
  const auto height = static_cast<py::ssize_t>(texture.height);
  const auto width = static_cast<py::ssize_t>(texture.width);
  const auto coefficients = static_cast<py::ssize_t>(texture.coefficients);
  py::array_t<float> values =
      texture.channels == 1 ? py::array_t<float>({height, width, coefficients})
                            : py::array_t<float>({height, width, py::ssize_t{3}, coefficients});
  // A new array_t is contiguous in row-major order, so a single copy is enough. It relies on
  // values holding height * width * channels * coefficients floats in that order: a coloured
  // texture 4 wide and 2 high with 16 coefficients has 2 * 4 * 3 * 16 = 384.
  std::memcpy(values.mutable_data(), texture.values.data(), sizeof(float) * texture.values.size());
  py::array_t<bool> mask({height, width});
  bool* out = mask.mutable_data();
  for (std::size_t t = 0; t < texture.mask.size(); ++t) out[t] = texture.mask[t] != 0;
  return {std::move(values), std::move(mask)};
}

// The texture as the renderer reads one back from its file: 16 coefficients a channel.
TexelTransfer DrawableTexels(const TexelTexture& texture) {
  TexelTransfer drawable;
  // A mesh without a texture has zero width here. Its empty entry still goes into the list Render
  // builds, so positions in that list go on matching the meshes.
  if (texture.width == 0 || texture.height == 0) return drawable;
  drawable.width = texture.width;
  drawable.height = texture.height;
  drawable.channels = texture.channels;
  const std::size_t rows = std::size_t{texture.width} * texture.height * texture.channels;
  // A row is one channel of one texel. Filling with zeros first makes the bands that were not
  // baked contribute nothing: after a bake of 2 bands, 4 values of a row are copied and the other
  // 12 stay 0.
  drawable.values.assign(rows * kCoefficientCount, 0.0f);
  for (std::size_t r = 0; r < rows; ++r) {
    // Source and destination rows differ in length. With 4 coefficients baked, row 3 is read from
    // index 12 and written at index 48.
    std::memcpy(&drawable.values[r * kCoefficientCount], &texture.values[r * texture.coefficients],
                sizeof(float) * static_cast<std::size_t>(texture.coefficients));
  }
  return drawable;
}

}  // namespace

// Takes ownership of the scene. The other arguments are kept for later calls: up is Render's
// default axis, materials tells Bake whether the load read them, and sceneFile lets Write refuse
// to overwrite the scene's own file.
PythonScene::PythonScene(std::unique_ptr<Scene> scene, UpAxis up, bool materials,
                         std::string sceneFile)
    : scene_(std::move(scene)), up_(up), materials_(materials), sceneFile_(std::move(sceneFile)) {}

// Names live in a table shared by the scene and each mesh holds an index into it; at() throws for
// an index outside the table instead of reading past it.
std::vector<std::string> PythonScene::MeshNames() const {
  std::vector<std::string> names;
  for (const auto& mesh : scene_->meshes) names.push_back(scene_->names.at(mesh->nameIndex));
  return names;
}

std::vector<std::uint32_t> PythonScene::RecordCounts() const {
  std::vector<std::uint32_t> counts;
  for (const auto& mesh : scene_->meshes) counts.push_back(mesh->vertexCount());
  return counts;
}

std::vector<std::string> PythonScene::Paths() const {
  std::vector<std::string> paths;
  for (const auto& mesh : scene_->meshes) paths.push_back(mesh->sourcePath);
  return paths;
}

// Gives None after a cancelled or failed bake too, because Bake resets baked_ before it computes.
std::optional<std::uint32_t> PythonScene::LastSeed() {
  const std::shared_lock lock(records_, std::try_to_lock);
  if (!lock) ThrowBusy();
  if (!baked_) return std::nullopt;
  return baked_->seed;
}

// Works in three stages. It first reads and checks the arguments, and an error there leaves the
// previous bake usable. It then drops the old results and runs the projection, after which a stop
// or failure leaves the scene without a bake. Last, it stores the new results and copies them into
// arrays, so later changes to those arrays do not reach the scene.
py::list PythonScene::Bake(const std::string& mode, int bounces, const py::object& albedo,
                           const py::object& albedoByName, const py::object& materials, int bands,
                           int samples, const py::object& seed, int threads,
                           const py::object& progress, const py::object& texels,
                           const py::object& uv, const py::object& memoryBudget) {
  // None: the materials when the load read them and the bake has bounces to colour.
  const bool useMaterials =
      materials.is_none() ? materials_ && bounces > 0 : py::cast<bool>(materials);
  BakeRequest request = ReadBakeRequest(mode, bounces, albedo, albedoByName, useMaterials, bands,
                                        samples, seed, threads);
  ReadTexels(texels, uv, request.compute);
  request.compute.memoryBudget = ReadMemoryBudget(memoryBudget);
  const bool byTexel = !texels.is_none();
  // Only an explicit materials=True can fail here: with None, useMaterials is true only if
  // materials_ is.
  if (useMaterials && !materials_) {
    throw py::value_error(
        "materials=True: the scene was loaded without its materials; load it with "
        "load_scene(..., materials=True)");
  }
  // Trying rather than waiting matters because this thread holds the GIL. A Write or Render on
  // another thread needs the GIL back before it can give up its lock, so a blocking wait here
  // could hang both. The lock is held until Bake returns, which covers the copying into arrays as
  // well.
  const std::unique_lock lock(records_, std::try_to_lock);
  if (!lock) ThrowInUse();
  const std::vector<double> meshAlbedo = MeshAlbedo(*scene_, request.compute);
  // rfind with position 0 can match only at the start, so this is a prefix test: a message
  // beginning "--texels" is raised beginning "texels", and other messages pass unchanged.
  if (std::optional<std::string> problem = TexelOptionsProblem(*scene_, request.compute)) {
    // Told as the keywords are named here, not as the baker's options.
    throw py::value_error(problem->rfind("--", 0) == 0 ? problem->substr(2) : *problem);
  }

  const std::uint32_t usedSeed = request.compute.seed;

  // Links the projection and the Python callback in both directions: phases and progress go out
  // through it, and a request to stop comes back through its token. onBounce captures it by
  // reference, so it has to outlive the projection run.
  CallbackBridge bridge(progress, py::none());
  ProjectionOptions projection;
  projection.fast = request.fast;
  projection.selfShadow = request.selfShadow;
  projection.threads = request.compute.threads;
  projection.memoryBudget = request.compute.memoryBudget;
  projection.stop = bridge.token();
  projection.samples = request.compute.samples;
  projection.seed = usedSeed;
  projection.bands = request.compute.output.bands;
  // In fast mode projection keeps its default bounces and albedo. BounceChannels reads the same
  // projection after the run to choose the shape of the arrays.
  if (!request.fast) {
    projection.bounces = request.compute.bounces;
    projection.albedo = ResolveBounceAlbedo(*scene_, request.compute, meshAlbedo);
    projection.onBounce = [&bridge](int pass, int passes) {
      bridge.SetPhase("bounce " + std::to_string(pass) + " of " + std::to_string(passes));
    };
  }

  // From here the records change: whatever happens, they no longer hold the last bake.
  baked_.reset();
  // A bake without coloured bounces leaves the channels of an earlier one as they were.
  for (const auto& mesh : scene_->meshes) mesh->channels.clear();
  // Cleared together with baked_, so that a stopped bake cannot leave textures behind that belong
  // to older records.
  textures_.clear();
  texelOptions_ = {};
  {
    // The preview is built from the records that are about to change, so it is dropped here and
    // the next Render builds a new one.
    const std::lock_guard previewLock(previewMutex_);
    preview_.reset();
  }
  // Texels join the projection as meshes of surface points (engine/texel_bake.h), laid out
  // and dilated as the baker lays them out, and leave the scene again however it ends.
  std::vector<TexelLayout> layouts;
  if (byTexel) {
    // Every mesh gets a layout, an empty one if its size is 0, so that a position in layouts is
    // also a position in the scene's meshes.
    for (const auto& mesh : scene_->meshes) {
      const auto size = TexelSizeOf(*scene_, *mesh, request.compute);
      layouts.push_back(size.first == 0 ? TexelLayout{}
                                        : LayOutTexels(*mesh, size.first, size.second,
                                                       TexelUvSetOf(*mesh, request.compute)));
      for (const std::string& warning : layouts.back().warnings) {
        // PyErr_WarnEx returns non-zero when Python's warning filters turn the warning into an
        // exception. The bake then ends here, with the earlier results already gone.
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
      }
    }
  }
  const std::size_t sceneMeshes = scene_->meshes.size();
  // Cuts the scene back to its own meshes however Bake is left, by return, cancellation or
  // exception: a scene of 3 meshes that has grown to 5 keeps the first 3. Otherwise the added
  // meshes would show up in the mesh names and be baked and written as if the scene file had
  // listed them.
  struct TrimScene {
    Scene& scene;
    std::size_t count;
    ~TrimScene() {
      if (scene.meshes.size() > count) scene.meshes.resize(count);
    }
  } trim{*scene_, sceneMeshes};
  // Comes after trim is declared, so that meshes already added are removed even if this call
  // throws partway.
  if (byTexel) AddTexelMeshes(*scene_, layouts, projection);
  bool finished = false;
  // The lambda runs without the GIL and so must not touch Python objects. It hands its result back
  // through finished, which stays false if the projection was stopped.
  RunWithoutGil(bridge, [&] { finished = ProjectTransfer(*scene_, bridge, projection); });
  if (!finished) ThrowCancelled("the bake was stopped");
  std::vector<TexelTexture> textures;
  if (byTexel) {
    // Has to run before trim's destructor removes the meshes that hold the texel results.
    textures = TakeTexelTextures(*scene_, layouts, request.compute.output.coefficients());
  }

  // The engine may leave the coefficients past bands^2 as they were; the files never hold
  // them, so neither does the preview.
  const int kept = request.compute.output.coefficients();
  // With 3 bands kept is 9, so the values from index 9 on become 0.
  auto clear = [kept](TransferCoefficients& values) {
    std::fill(values.begin() + kept, values.end(), 0.0);
  };
  for (const auto& mesh : scene_->meshes) {
    for (Vertex& vertex : mesh->vertices) clear(vertex.coefficients);
    for (TransferCoefficients& values : mesh->channels) clear(values);
  }
  // Set only once the projection has finished, because Write and Render take a value here to mean
  // that the records are complete. The exclusive lock is still held, so no reader can see the new
  // records with old textures or options.
  baked_ = Baked{request.compute.output.bands, usedSeed};
  textures_ = std::move(textures);
  texelOptions_ = request.compute;

  // A coloured bake's arrays hold red, green and blue transfer, each as a grey bake's row.
  const auto channels = static_cast<py::ssize_t>(BounceChannels(projection));
  py::list arrays;
  for (const auto& mesh : scene_->meshes) {
    // A mesh without vertices gives an array with 0 rows, so the list still has one item per mesh.
    const auto records = static_cast<py::ssize_t>(mesh->vertices.size());
    py::array_t<double> array =
        channels == 1 ? py::array_t<double>({records, static_cast<py::ssize_t>(kept)})
                      : py::array_t<double>({records, channels, static_cast<py::ssize_t>(kept)});
    double* out = array.mutable_data();
    // Each call writes one row of kept doubles and moves out to the next, so the calls must come
    // in the array's row-major order.
    auto copy = [&out, kept](const TransferCoefficients& values) {
      std::memcpy(out, values.data(), sizeof(double) * static_cast<std::size_t>(kept));
      out += kept;
    };
    // A grey bake's result is in the vertices. A coloured one is in mesh->channels, which must
    // hold three entries per record, in record order: 10 records give 30 rows here.
    if (channels == 1) {
      for (const Vertex& vertex : mesh->vertices) copy(vertex.coefficients);
    } else {
      for (const TransferCoefficients& values : mesh->channels) copy(values);
    }
    arrays.append(std::move(array));
  }
  if (!byTexel) return arrays;
  py::list results;
  for (std::size_t m = 0; m < scene_->meshes.size(); ++m) {
    // Both tests are needed: the first keeps the index within textures_, the second finds meshes
    // that were given no texture.
    if (m < textures_.size() && textures_[m].width > 0) {
      auto [texture, mask] = TexelArrays(textures_[m]);
      results.append(py::make_tuple(py::object(arrays[m]), std::move(texture), std::move(mask)));
    } else {
      results.append(py::make_tuple(py::object(arrays[m]), py::none(), py::none()));
    }
  }
  return results;
}

// Checks the arguments and the output paths before it writes anything. It then writes mesh by mesh
// and stops at the first failure, leaving the files already written in place.
py::list PythonScene::Write(const std::string& format, bool float32, const py::object& bands,
                            bool half) {
  OutputOptions output;
  output.format = ReadFormat(format);
  output.float32 = float32;
  const bool npy = output.format == CoefficientFormat::kNpy;
  // As the baker refuses --half with --format npy: .npy textures are float32 only.
  if (half && npy) {
    throw py::value_error("half=True goes with OpenEXR texel files; format=\"npy\" writes "
                          "float32 textures");
  }
  // Shared, so that it can overlap with Render or another Write. It is held to the end, also while
  // the GIL is released, which keeps a bake from changing the records in the middle of a file.
  const std::shared_lock lock(records_, std::try_to_lock);
  if (!lock) ThrowBusy();
  if (!baked_) throw std::runtime_error("nothing to write: bake the scene first");
  if (half && textures_.empty()) {
    throw py::value_error("half=True goes with texels: the last bake made no texel textures");
  }
  output.bands = bands.is_none() ? baked_->bands : ReadBands(py::cast<int>(bands));
  // Fewer bands than were baked can be written by leaving out the tail of each record, but more
  // cannot: Bake set the values past its own bands to 0, and they would look like results.
  if (output.bands > baked_->bands) {
    throw py::value_error("bands=" + std::to_string(output.bands) + " but the last bake made " +
                          std::to_string(baked_->bands));
  }
  // What the baker would refuse to write over: the scene's own files. Its outputs are these
  // files, with the last bake's texel options.
  ComputeOptions outputs = texelOptions_;
  // The format and bands come from this call, not from the bake, so that the paths compared below
  // are those of the files about to be written.
  outputs.output = output;
  outputs.sceneFile = sceneFile_;
  // Compares the whole set of outputs before the loop starts, so a clash on the last mesh also
  // prevents the first file.
  if (const std::optional<std::string> clash =
          OutputOverInput(BakeInputs(*scene_, outputs), BakeOutputs(*scene_, outputs))) {
    throw py::value_error(*clash);
  }
  py::list written;
  for (std::size_t m = 0; m < scene_->meshes.size(); ++m) {
    const Mesh& mesh = *scene_->meshes[m];
    // Its mesh file was not found; the load warned about it.
    if (mesh.coefficientPath.empty()) continue;
    // The failure comes back as a value and is raised after the inner block, once the GIL is held
    // again, because raising it creates Python objects.
    std::optional<WriteFailure> failure;
    {
      const py::gil_scoped_release release;
      failure = WriteOutput(mesh, output);
    }
    if (failure) ThrowWriteFailure(*failure);
    written.append(OutputPathFor(mesh, output));
    // After a bake without texels textures_ is empty; after one with them, a mesh that got no
    // texture has width 0.
    if (m >= textures_.size() || textures_[m].width == 0) continue;
    // The texture as the baker writes it (SaveTexelTextures): its file beside the coefficient
    // file, with the first bands^2 coefficients of each texel and channel.
    const TexelTexture& texture = textures_[m];
    const std::string path = TexelPathFor(mesh, npy);
    {
      const py::gil_scoped_release release;
      const int kept = std::min(output.coefficients(), texture.coefficients);
      std::vector<float> fewer;
      if (kept < texture.coefficients) {
        const auto stride = static_cast<std::size_t>(texture.coefficients);
        // Takes the first kept values of every row. Going from 4 bands to 2, stride is 16 and kept
        // is 4, so values 0 to 3, 16 to 19, 32 to 35 and so on are copied.
        for (std::size_t at = 0; at < texture.values.size(); at += stride) {
          const auto first = texture.values.begin() + static_cast<std::ptrdiff_t>(at);
          fewer.insert(fewer.end(), first, first + kept);
        }
      }
      // A reference, so a texture written with all its bands is not copied. The image below points
      // to these values and to the mask, and both must stay alive until the write returns.
      const std::vector<float>& values = kept < texture.coefficients ? fewer : texture.values;
      const TexelImage image{texture.width, texture.height, texture.channels, kept, &values,
                             &texture.mask};
      failure = npy ? WriteTexelNpy(path, image) : WriteTexelExr(path, image, half);
    }
    if (failure) ThrowWriteFailure(*failure);
    written.append(path);
  }
  return written;
}

// Checks its arguments and resolves the light before it takes the lock, so a wrong argument is
// reported even while a bake is running. Drawing happens without the GIL, and the picture is
// copied into a new array at the end.
py::array_t<std::uint8_t> PythonScene::Render(const std::string& light, int width, int height,
                                              double azimuthDegrees, double elevationDegrees,
                                              double surfaceAlbedo, const py::object& oldAlbedo,
                                              const py::object& up) {
  // The old name of surface_albedo read like the bake's bounce albedo; it still works, once
  // warned about.
  double albedo = surfaceAlbedo;
  if (!oldAlbedo.is_none()) {
    // The old name counts as given together with the new one when surface_albedo differs from its
    // default; a surface_albedo equal to the default is not told apart from one left out.
    if (surfaceAlbedo != RenderSettings{}.albedo) {
      throw py::value_error("give surface_albedo or its old name albedo, not both");
    }
    if (PyErr_WarnEx(PyExc_DeprecationWarning,
                     "render(albedo=...) is deprecated: use surface_albedo (the receiving "
                     "surfaces' reflectance, not the bake's bounce albedo)",
                     1) != 0) {
      throw py::error_already_set();
    }
    albedo = oldAlbedo.cast<double>();
  }
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) {
    throw py::value_error("width and height must be from 1 to 16384, not " + std::to_string(width) +
                          " and " + std::to_string(height));
  }
  if (!std::isfinite(azimuthDegrees)) throw py::value_error("azimuth must be finite");
  // Written as a negated range so that NaN is refused too: every ordered comparison with NaN is
  // false. The albedo test below works the same way.
  if (!(elevationDegrees >= -90.0 && elevationDegrees <= 90.0)) {
    throw py::value_error("elevation must be from -90 to 90 degrees");
  }
  if (!(albedo >= 0.0 && albedo <= 1.0)) {
    throw py::value_error("surface_albedo must be from 0 to 1");
  }
  // The light, the axis it turns about and the camera all use this one value, so the sky stays
  // above the scene as drawn.
  const UpAxis upAxis = up.is_none() ? up_ : ReadUp(up, "");
  const EnvironmentLight environment = LightForUp(LightNamed(light), upAxis);

  const std::shared_lock lock(records_, std::try_to_lock);
  if (!lock) ThrowBusy();
  if (!baked_) throw std::runtime_error("nothing to draw: bake the scene first");
  RenderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.camera.elevationDegrees = elevationDegrees;
  settings.camera.up = upAxis;
  settings.albedo = albedo;
  Image image;
  {
    // The GIL is released before previewMutex_ is taken, so a thread waiting for another to build
    // the preview does not hold up the rest of Python. Nothing in this block may touch Python
    // objects.
    const py::gil_scoped_release release;
    std::shared_ptr<const PreviewScene> preview;
    {
      const std::lock_guard previewLock(previewMutex_);
      // The preview does not depend on the light, picture size or camera, so it is built once and
      // reused until the next bake drops it.
      if (!preview_ && textures_.empty()) {
        preview_ = std::make_shared<const PreviewScene>(*scene_);
      } else if (!preview_) {
        std::vector<TexelTransfer> drawable;
        for (const TexelTexture& texture : textures_) drawable.push_back(DrawableTexels(texture));
        // The texture coordinates must come from the same set the bake laid the texels out in,
        // hence the stored option.
        preview_ = std::make_shared<const PreviewScene>(*scene_, std::move(drawable),
                                                        texelOptions_.texelUvSet);
      }
      // Copied under the mutex and used outside it, so several threads can draw from one preview
      // at the same time. The shared pointer keeps it alive while they do.
      preview = preview_;
    }
    // Turned as the dialog turns it when the picture is dragged sideways.
    const EnvironmentLight turned = azimuthDegrees == 0.0
                                        ? environment
                                        : RotateLight(environment, FromZUp(upAxis, {0.0, 0.0, 1.0}),
                                                      azimuthDegrees * std::numbers::pi / 180.0);
    image = RenderPreview(*preview, turned, settings);
  }
  // Made after the GIL is held again, since it is a Python object.
  py::array_t<std::uint8_t> pixels({static_cast<py::ssize_t>(image.height),
                                    static_cast<py::ssize_t>(image.width), py::ssize_t{3}});
  // The array has room for height * width * 3 bytes, 921600 for the default 640 by 480, and rgb
  // must not hold more.
  std::memcpy(pixels.mutable_data(), image.rgb.data(), image.rgb.size());
  return pixels;
}

// pybind11 matches each py::arg to a C++ parameter by position, so the lists here must keep the
// order of the method signatures. Defaults taken from constants and settings structs are evaluated
// once, when the module is imported.
void BindScene(py::module_& module) {
  py::class_<PythonScene>(module, "Scene",
                          "A scene loaded by load_scene: its meshes, in scene-file order, and "
                          "the coefficients of its last bake.")
      .def_property_readonly("meshes", &PythonScene::MeshNames,
                             "The name of each mesh, as the scene file gives it (one per line; "
                             "a glTF file gives one per triangle primitive).")
      .def_property_readonly("record_counts", &PythonScene::RecordCounts,
                             "Vertex records per mesh: the rows of its coefficient array. 0 for "
                             "a mesh whose file was not found.")
      .def_property_readonly("paths", &PythonScene::Paths,
                             "Each mesh's file, as the scene file gives it.")
      .def_property_readonly("warnings", &PythonScene::Warnings,
                             "Problems that did not stop the load, e.g. a mesh file not found.")
      .def_property_readonly("last_seed", &PythonScene::LastSeed,
                             "The seed of the last bake, also when it came from the clock "
                             "(bake(seed=last_seed) repeats it); None before a bake.")
      .def("bake", &PythonScene::Bake, py::arg("mode") = "fast", py::arg("bounces") = 0,
           py::arg("albedo") = 0.5, py::arg("albedo_by_name") = py::none(),
           py::arg("materials") = py::none(), py::arg("bands") = kBandCount,
           py::arg("samples") = kDefaultSamples, py::arg("seed") = py::none(),
           py::arg("threads") = 0, py::arg("progress") = py::none(), py::arg("texels") = py::none(),
           py::arg("uv") = py::none(), py::arg("memory_budget") = py::none(),
           R"(Computes the transfer coefficients of every vertex record, as vellordin-bake does.

mode: "fast" (no shadowing), "shadowed" (meshes shadow each other) or "self-shadowed" (every
    mesh shadows itself too).
bounces: interreflection passes, 0 to 8; not in fast mode.
albedo: of every mesh for the bounces: a number 0 to 1 or a linear (r, g, b) tuple, or a
    mapping {mesh name: number or (r, g, b)} for some meshes; albedo_by_name: such a mapping
    beside an albedo for the rest. A name's albedo wins over the materials, which win over the
    albedo of every mesh (vellordin-bake --albedo).
materials: the meshes' own colours (a scene loaded with materials=True) where no name gives
    an albedo; None: True for such a scene when the bake has bounces.
bands: 1 to 4 (bands * bands coefficients per record); samples: k * k for k from 10 to 200.
seed: 0 to 2**32 - 1; None takes it from the clock (see last_seed). The same seed and options
    give exactly the bits vellordin-bake --seed writes.
threads: 0 uses every hardware thread.
progress: progress(percent, phase) with phase "direct" or "bounce N of M", called from the
    bake's threads; returning False stops the bake, which then raises Cancelled. An exception
    it raises stops the bake and propagates; so does Ctrl+C (KeyboardInterrupt).

Returns one float64 array per mesh, shape (records, bands * bands), or, when some albedo is
not grey (a colour, or a material's), (records, 3, bands * bands): red, green and blue
transfer, each what a grey bake with that channel's albedo gives. The scene keeps the
coefficients for write() and render(). Runs without the GIL.

texels: also bake each mesh into a texture of transfer over its texture coordinates, as
    vellordin-bake --texels: (W, H) for every mesh, or {mesh name: (W, H)} for those meshes
    only; each side 1 to 16384. uv: the set of texture coordinates (0 or 1; None: the second
    where a mesh has one, else the first), as --uv. Uncovered texels are filled by dilation as
    the baker fills them; UV layout problems are UserWarnings. With texels, each item of the
    list is a tuple (coefficients, texture, mask): texture float32 of shape (H, W, bands *
    bands), or (H, W, 3, bands * bands) for a coloured bake, the very values of the baker's
    .texels.npy file; mask (H, W) bool, True where a texel was baked rather than filled; both
    None for a mesh without a texture. render() then draws those meshes from their textures,
    and write() writes the textures beside the coefficient files.
memory_budget: the bytes the bake may plan for, as vellordin-bake --memory-budget: an int, or a
    str with K, M, G or T (1024-based) such as "512M" or "4G"; None or 0: three quarters of
    physical memory. A bake whose records alone need more raises MemoryBudgetError (a
    RuntimeError) with both sizes before computing, and the scene keeps no coefficients; a
    texture too large for it is a ValueError, as the baker refuses such a --texels. Within it,
    the bounce passes keep what the direct pass found while it fits (otherwise they trace
    again: slower, the same bits).)")
      .def("write", &PythonScene::Write, py::arg("format") = "shc", py::arg("float32") = false,
           py::arg("bands") = py::none(), py::arg("half") = false,
           R"(Writes each mesh's coefficient file from the last bake, as vellordin-bake does.

format: "shc" (headerless records) or "npy" (NumPy's format), beside each mesh.
float32: single precision, each value rounded once from the double.
A coloured bake's records hold red, green and blue transfer, channel after channel ("shc"), or
shape (records, 3, bands * bands) ("npy"), as vellordin-bake writes them.
bands: how many bands the files hold, 1 up to the bake's; None: the bake's.
After a bake with texels, each mesh's texel texture follows its coefficient file, as
vellordin-bake --texels writes it: .texels.exr (float32 channels and the coverage mask, or
half floats with half=True, as --half), or with format="npy" .texels.npy (float32; half=True
is then a ValueError, as is half=True after a bake without texels). float32 concerns the
coefficient files only; bands the textures too.

A file that would overwrite one the scene was read from is refused with ValueError before
anything is written. Each file is replaced atomically. Returns the paths written, each mesh's
coefficient file and then its texture; a file that cannot be written raises OSError naming it
(the files before it stay written).)")
      .def("render", &PythonScene::Render, py::arg("light") = "sky", py::arg("width") = 640,
           py::arg("height") = 480, py::arg("azimuth") = 0.0,
           py::arg("elevation") = CameraSettings{}.elevationDegrees,
           py::arg("surface_albedo") = RenderSettings{}.albedo, py::arg("albedo") = py::none(),
           py::arg("up") = py::none(),
           R"(Draws the last bake relit by an environment light, as vellordin-render does.

light: a preset name (vellordin.light_presets()) or a Radiance .hdr file.
azimuth: degrees the light is turned about the vertical axis (counter-clockwise seen from
    above), as dragging sideways in the dialog's preview turns it.
elevation: the camera's height above the horizon in degrees, -90 to 90.
surface_albedo: the surfaces' diffuse reflectance as drawn, 0 to 1 (not the bake's bounce
    albedo); albedo is its old name, deprecated.
up: the scene's up axis, "z" or "y" (where the sky is, what azimuth turns about, where the
    camera stands); None: y for a scene loaded from a glTF file, z otherwise.

Returns an array of shape (height, width, 3), uint8 sRGB, rows from the top.)");
}

}  // namespace vellordin::python

#include "output/bake_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <vector>

#include "output/gltf_export.h"
#include "output/manifest_document.h"
#include "output/sha256.h"
#include "scene/file_descriptor.h"
#include "scene/text_file.h"
#include "scene/worker_threads.h"

namespace vellordin {
namespace {

using Json = ManifestJson;

struct FileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;  // lowercase hex
};

// The size and SHA-256 of a file, or why it could not be read.
struct DigestResult {
  FileDigest digest;
  std::optional<std::string> problem;
};


std::optional<std::string> NotRegularReason(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return "is a folder";
  return "is not a regular file (a device, FIFO or socket)";
}

// Streams the file through the digest a chunk at a time: outputs and meshes may be hundreds
// of megabytes. Only regular files are read, as the scene reader does: a FIFO would block and
// a device might never end. The size is what was read, so that it always matches the hash.
DigestResult DigestFile(const std::string& path, std::vector<unsigned char>& buffer) {
  DigestResult result;
  if (path.find('\0') != std::string::npos) {
    result.problem = "contains a NUL character";
    return result;
  }
  // Looked at before opening, since merely opening some devices has effects, and again on
  // what was really opened.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) result.problem = NotRegularReason(info);
  if (result.problem) return result;
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    result.problem = SystemErrorText(errno);
    return result;
  }
  if (::fstat(fd.get(), &info) != 0) {
    result.problem = SystemErrorText(errno);
    return result;
  }
  result.problem = NotRegularReason(info);
  if (result.problem) return result;

  Sha256 digest;
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      result.problem = SystemErrorText(errno);
      return result;
    }
    if (count == 0) break;
    if (!digest.Add(buffer.data(), static_cast<std::size_t>(count))) {
      result.problem = "OpenSSL could not compute a SHA-256 digest";
      return result;
    }
    result.digest.bytes += static_cast<std::uint64_t>(count);
  }
  std::optional<std::string> hex = digest.Hex();
  if (!hex) {
    result.problem = "OpenSSL could not compute a SHA-256 digest";
    return result;
  }
  result.digest.sha256 = std::move(*hex);
  return result;
}

// Reads each file once however many entries name it (meshes read from one OBJ file), and
// keeps the first problem met.
class FileDigests {
 public:
  FileDigests() : buffer_(kChunkBytes) {}

  // The digest of the file, or nullptr once any file could not be read (see problem()).
  const FileDigest* Of(const std::string& path) {
    if (problem_) return nullptr;
    auto found = digests_.find(path);
    if (found == digests_.end()) {
      DigestResult result = DigestFile(path, buffer_);
      if (result.problem) {
        problem_ = "cannot read " + path + ": " + *result.problem;
        return nullptr;
      }
      found = digests_.emplace(path, std::move(result.digest)).first;
    }
    return &found->second;
  }

  // Hashes the files ahead of Of, on as many threads as the machine has: hashing a large
  // bake's outputs is most of the manifest's cost, and the files are independent. The first
  // problem in path order is the one reported, as if they had been read one by one.
  void Prefetch(const std::vector<std::string>& paths) {
    std::vector<std::string> missing;
    for (const std::string& path : paths) {
      if (digests_.count(path) == 0 &&
          std::find(missing.begin(), missing.end(), path) == missing.end()) {
        missing.push_back(path);
      }
    }
    std::vector<DigestResult> results(missing.size());
    std::atomic<std::size_t> next{0};
    const auto threads =
        static_cast<unsigned>(std::min<std::size_t>(ThreadCount(0), missing.size()));
    RunOnThreads(threads, [&](unsigned) {
      std::vector<unsigned char> buffer(kChunkBytes);
      for (std::size_t i; (i = next.fetch_add(1)) < missing.size();) {
        results[i] = DigestFile(missing[i], buffer);
      }
    });
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (!results[i].problem) digests_.emplace(missing[i], std::move(results[i].digest));
    }
  }

  const std::optional<std::string>& problem() const { return problem_; }

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
  std::vector<unsigned char> buffer_;
  std::map<std::string, FileDigest> digests_;
  std::optional<std::string> problem_;
};

const char* FormatName(const OutputOptions& output) {
  return output.format == CoefficientFormat::kNpy ? "npy" : "shc";
}

const char* PrecisionName(const OutputOptions& output) {
  return output.float32 ? "float32" : "float64";
}

// One word for a POSIX shell: left bare when every character in it is one a shell reads
// literally, single-quoted otherwise (a quote inside becomes '\'').
std::string ShellWord(std::string_view word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=+,@%";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A number that reads back as the same double.
std::string ExactNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A relative path that begins with '-' would read as an option.
std::string PathWord(const std::string& path) {
  return ShellWord(!path.empty() && path.front() == '-' ? "./" + path : path);
}

// "R,G,B" with each channel exact.
std::string ColourWord(const Rgb& rgb) {
  return ExactNumber(rgb[0]) + "," + ExactNumber(rgb[1]) + "," + ExactNumber(rgb[2]);
}

Json ColourJson(const Rgb& rgb) { return Json::array({rgb[0], rgb[1], rgb[2]}); }

// The baker's command line for this bake, or nothing when it has no option for something the
// bake used.
std::optional<std::string> RepeatCommand(const BakeDescription& bake) {
  if (bake.mode != "fast" && bake.mode != "shadowed" && bake.mode != "self-shadowed")
    return std::nullopt;
  std::string line = "vellordin-bake";
  if (bake.mode == "shadowed") line += " --shadowed";
  if (bake.mode == "self-shadowed") line += " --self-shadow";
  line += " --seed " + std::to_string(bake.seed);
  line += " --samples " + std::to_string(bake.samples);
  line += " --bands " + std::to_string(bake.output.bands);
  if (bake.output.float32) line += " --float32";
  line += std::string(" --format ") + FormatName(bake.output);
  line += " --threads " + std::to_string(bake.threads);
  if (bake.faces == "any") line += " --faces any";
  // The default follows the scene file's format, a convention that does not change.
  if (bake.up != DefaultUpAxis(bake.sceneFile)) line += " --up " + std::string(UpAxisName(bake.up));
  if (bake.texelWidth > 0)
    line += " --texels " + std::to_string(bake.texelWidth) + "x" + std::to_string(bake.texelHeight);
  for (const auto& named : bake.texelsByName) {
    line += " --texels " + ShellWord(named.first + "=" + std::to_string(named.second.first) + "x" +
                                     std::to_string(named.second.second));
  }
  if (bake.TexelBake()) {
    if (bake.texelUvOption >= 0) line += " --uv " + std::to_string(bake.texelUvOption);
    if (bake.texelHalf) line += " --half";
    if (bake.texelRings != kEveryRing) line += " --dilation " + std::to_string(bake.texelRings);
  }
  if (bake.bounces > 0) {
    line += " --bounces " + std::to_string(bake.bounces);
    if (bake.albedo) line += " --albedo " + ExactNumber(*bake.albedo);
    for (const auto& [name, value] : bake.albedoByName)
      line += " --albedo " + ShellWord(name + "=" + ExactNumber(value));
    if (bake.albedoColour) line += " --albedo " + ColourWord(*bake.albedoColour);
    for (const auto& [name, value] : bake.albedoColourByName)
      line += " --albedo " + ShellWord(name + "=" + ColourWord(value));
    if (bake.materials) line += " --materials";
    if (bake.missingTexturesGrey) line += " --missing-textures=grey";
  }
  if (!bake.gltfPath.empty()) line += " --gltf " + PathWord(bake.gltfPath);
  line += " --manifest " + PathWord(bake.manifestPath);
  line += " " + PathWord(bake.sceneFile);
  return line;
}

// The texture file written for scene mesh m, or nullptr when it has none.
const std::string* TexelFileOf(const BakeDescription& bake, std::size_t m) {
  if (!bake.TexelBake() || m >= bake.texelFiles.size() || bake.texelFiles[m].empty() ||
      !bake.TexelsOf(m))
    return nullptr;
  return &bake.texelFiles[m];
}

Json OptionalPath(const std::string& path) { return path.empty() ? Json() : Json(path); }

Json Options(const BakeDescription& bake) {
  Json options;
  options["mode"] = bake.mode;
  options["seed"] = bake.seed;
  options["seedFromClock"] = bake.seedFromClock;
  options["samples"] = bake.samples;
  options["bands"] = bake.output.bands;
  options["coefficients"] = bake.output.coefficients();
  options["precision"] = PrecisionName(bake.output);
  options["format"] = FormatName(bake.output);
  options["threads"] = bake.threads;
  options["albedo"] = bake.albedo ? Json(*bake.albedo) : Json();
  options["bounces"] = bake.bounces;
  Json byName = Json::object();
  for (const auto& [name, value] : bake.albedoByName) byName[name] = value;
  options["albedoByName"] = std::move(byName);
  options["faces"] = bake.faces;
  options["up"] = UpAxisName(bake.up);
  options["gltf"] = OptionalPath(bake.gltfPath);
  // Only a texel bake says so: a bake without textures reads as it always did.
  if (bake.TexelBake()) {
    Json byName = Json::object();
    for (const auto& named : bake.texelsByName)
      byName[named.first] = Json::array({named.second.first, named.second.second});
    options["texels"] = {
        {"size", bake.texelWidth > 0 ? Json::array({bake.texelWidth, bake.texelHeight}) : Json()},
        {"byName", std::move(byName)},
        {"uv", bake.texelUvOption >= 0 ? Json(bake.texelUvOption) : Json()}};
    // "dilationRings" 0 has always meant every ring there is; a chosen number of rings, 0
    // among them, is "dilation", so that neither reads as the other.
    if (bake.texelRings == kEveryRing)
      options["texels"]["dilationRings"] = 0;
    else
      options["texels"]["dilation"] = bake.texelRings;
    options["texels"]["precision"] = bake.texelHalf ? "float16" : "float32";
  }
  // Only a bake that asked for colours or materials says so: a grey one reads as it always did.
  if (!bake.meshAlbedoSource.empty()) {
    options["channels"] = bake.channels;
    options["albedoColour"] = bake.albedoColour ? ColourJson(*bake.albedoColour) : Json();
    Json colourByName = Json::object();
    for (const auto& [name, value] : bake.albedoColourByName) colourByName[name] = ColourJson(value);
    options["albedoColourByName"] = std::move(colourByName);
    options["materials"] = bake.materials;
    options["missingTextures"] = bake.missingTexturesGrey ? "grey" : "error";
  }
  return options;
}

// The part of the manifest that says what was asked for; the rest describes files.
Json ManifestHead(const BakeDescription& bake) {
  Json manifest;
  manifest["generator"] = "Vellordin";
  manifest["version"] = bake.version;
  manifest["scene"] = bake.sceneFile;
  const std::optional<std::string> repeat = RepeatCommand(bake);
  manifest["repeat"] = repeat ? Json(*repeat) : Json();
  manifest["options"] = Options(bake);
  return manifest;
}

// The whole manifest for the files as they are on disk now, or the first problem reading them
// ("cannot read <file>: <reason>").
std::optional<std::string> BuildManifest(const Scene& scene, const BakeDescription& bake,
                                         const std::vector<WrittenOutput>& outputs,
                                         bool gltfWritten, Json& manifest) {
  const bool hasGltf = gltfWritten && !bake.gltfPath.empty();
  // glTF JSON keeps its data in a file beside it, which is part of what was written. A glTF
  // file without any data has none.
  std::string gltfBuffer = hasGltf ? GltfBufferPathFor(bake.gltfPath) : std::string();
  struct stat bufferInfo {};
  if (!gltfBuffer.empty() && ::stat(gltfBuffer.c_str(), &bufferInfo) != 0 && errno == ENOENT) {
    gltfBuffer.clear();
  }
  manifest = ManifestHead(bake);
  FileDigests digests;
  std::vector<std::string> files = scene.inputFiles;
  for (const WrittenOutput& output : outputs) {
    files.push_back(scene.meshes[output.mesh]->sourcePath);
    files.push_back(output.path);
    if (const std::string* texels = TexelFileOf(bake, output.mesh)) files.push_back(*texels);
  }
  if (hasGltf) files.push_back(bake.gltfPath);
  if (!gltfBuffer.empty()) files.push_back(gltfBuffer);
  digests.Prefetch(files);
  // Every file the load read, a glTF file's buffers included: the meshes' own entries name
  // only the file each mesh came from.
  Json inputs = Json::array();
  for (const std::string& path : scene.inputFiles) {
    const FileDigest* file = digests.Of(path);
    if (file == nullptr) break;
    inputs.push_back({{"path", path}, {"bytes", file->bytes}, {"sha256", file->sha256}});
  }
  manifest["inputs"] = std::move(inputs);
  Json meshes = Json::array();
  for (const WrittenOutput& output : outputs) {
    assert(output.mesh < scene.meshes.size());
    const Mesh& mesh = *scene.meshes[output.mesh];
    assert(mesh.nameIndex < scene.names.size());
    const FileDigest* source = digests.Of(mesh.sourcePath);
    const FileDigest* written = digests.Of(output.path);
    if (source == nullptr || written == nullptr) break;
    Json entry;
    entry["name"] = scene.names[mesh.nameIndex];
    entry["mesh"] = mesh.sourcePath;
    entry["output"] = output.path;
    entry["records"] = mesh.vertexCount();
    entry["coefficients"] = bake.output.coefficients();
    entry["format"] = FormatName(bake.output);
    entry["precision"] = PrecisionName(bake.output);
    entry["bytes"] = written->bytes;
    entry["meshSha256"] = source->sha256;
    entry["outputSha256"] = written->sha256;
    entry["albedo"] =
        output.mesh < bake.meshAlbedo.size() ? Json(bake.meshAlbedo[output.mesh]) : Json();
    if (output.mesh < bake.meshAlbedoSource.size()) {
      // Where the mesh's albedo came from: its materials, or a constant colour.
      const BakeDescription::MeshAlbedoSource& source = bake.meshAlbedoSource[output.mesh];
      entry["albedo"] = source.materials ? Json("materials") : ColourJson(source.rgb);
      entry["channels"] = bake.channels;
    }
    if (bake.TexelBake()) {
      // A mesh baked per vertex only, or without texture coordinates, gets no texture: null
      // says so.
      entry["texels"] = Json();
      if (const std::string* texels = TexelFileOf(bake, output.mesh)) {
        const FileDigest* file = digests.Of(*texels);
        if (file == nullptr) break;
        const BakeDescription::MeshTexels baked = *bake.TexelsOf(output.mesh);
        entry["texels"] = {{"output", *texels},
                           {"size", Json::array({baked.width, baked.height})},
                           {"uv", baked.uvSet},
                           {"dilationRings", 0},
                           {"bytes", file->bytes},
                           {"sha256", file->sha256}};
        // As in the options: a chosen number of rings is "dilation".
        if (bake.texelRings != kEveryRing) {
          entry["texels"].erase("dilationRings");
          entry["texels"]["dilation"] = bake.texelRings;
        }
      }
    }
    meshes.push_back(std::move(entry));
  }
  manifest["meshes"] = std::move(meshes);

  Json gltf;
  if (hasGltf) {
    if (const FileDigest* file = digests.Of(bake.gltfPath)) {
      gltf["path"] = bake.gltfPath;
      gltf["bytes"] = file->bytes;
      gltf["sha256"] = file->sha256;
    }
    if (!gltfBuffer.empty()) {
      if (const FileDigest* file = digests.Of(gltfBuffer)) {
        gltf["buffer"] =
            Json{{"path", gltfBuffer}, {"bytes", file->bytes}, {"sha256", file->sha256}};
      }
    }
  }
  manifest["gltf"] = std::move(gltf);
  return digests.problem();
}

// Paths need not be UTF-8; JSON text must be. Invalid sequences become U+FFFD rather than
// stopping the bake's last file.
std::string ManifestText(const Json& manifest) {
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A manifest as a later run compares it: as its text reads back, and without what two runs of
// one bake may tell apart, whether the seed came from the clock (a clock seed that equals the
// recorded one repeats the bake exactly).
// What makes two bakes the same: neither where the seed came from nor the thread count changes a
// byte of the files (the repeat line only spells out the options).
void ForComparison(Json& manifest) {
  if (!manifest.is_object()) return;
  manifest.erase("repeat");
  if (manifest.contains("options") && manifest["options"].is_object()) {
    manifest["options"].erase("seedFromClock");
    manifest["options"].erase("threads");
  }
}

}  // namespace

std::optional<WriteFailure> WriteManifest(const Scene& scene, const BakeDescription& bake,
                                          const std::vector<WrittenOutput>& outputs,
                                          bool gltfWritten) {
  if (bake.manifestPath.empty()) return WriteFailure{bake.manifestPath, "no file name was given"};
  Json manifest;
  if (const std::optional<std::string> problem =
          BuildManifest(scene, bake, outputs, gltfWritten, manifest)) {
    return WriteFailure{bake.manifestPath, *problem};
  }
  return WriteFileAtomically(bake.manifestPath, ManifestText(manifest));
}

bool ManifestUpToDate(const Scene& scene, const BakeDescription& bake,
                      const std::vector<WrittenOutput>& outputs) {
  if (bake.manifestPath.empty()) return false;
  std::optional<Json> document = ReadManifestDocument(bake.manifestPath);
  if (!document) return false;
  Json& recorded = *document;
  ForComparison(recorded);

  // What was asked for first: a changed option needs no file read to tell.
  Json head = Json::parse(ManifestText(ManifestHead(bake)));
  ForComparison(head);
  for (const auto& [key, value] : head.items()) {
    if (!recorded.contains(key) || recorded[key] != value) return false;
  }
  if (!recorded.contains("meshes") || !recorded["meshes"].is_array() ||
      recorded["meshes"].size() != outputs.size()) {
    return false;
  }

  // Then every file, hashed as the manifest would hash it now: the meshes must be the ones the
  // bake read, the outputs the ones it wrote.
  Json wouldBe;
  if (BuildManifest(scene, bake, outputs, true, wouldBe)) return false;
  wouldBe = Json::parse(ManifestText(wouldBe));
  ForComparison(wouldBe);
  return wouldBe == recorded;
}

}  // namespace vellordin

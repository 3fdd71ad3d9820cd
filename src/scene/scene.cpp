// The scene reader. The whole scene file is checked before any mesh is read, so a mistake on
// its last line is reported at once rather than after loading every mesh before it; any error
// drops everything read so far.
#include "scene/scene.h"

#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "scene/coefficient_file.h"
#include "scene/gltf_scene.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

void AddInputFile(Scene& scene, const std::string& path) { scene.inputFiles.push_back(path); }

// Each file once, where it was first read (or looked for): a scene may list one file on many
// lines.
void KeepFirstOfEachInputFile(Scene& scene) {
  for (std::vector<std::string>* files : {&scene.inputFiles, &scene.missingFiles}) {
    std::unordered_set<std::string> seen;
    std::erase_if(*files, [&seen](const std::string& path) { return !seen.insert(path).second; });
  }
}

struct SceneLine {
  std::size_t lineNumber = 0;
  std::string meshPath;
  std::string name;
};

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// A line holds, in this order: a quote, the mesh path, a quote, anything, a quote, the name, a
// quote. Text before the first quote and after the fourth is ignored.
SceneLine ParseSceneLine(std::string_view line, std::size_t lineNumber, const std::string& path) {
  std::size_t quotes[4];
  std::size_t found = 0;
  for (std::size_t from = 0; found < 4; ++found) {
    const std::size_t at = line.find('"', from);
    if (at == std::string_view::npos) break;
    quotes[found] = at;
    from = at + 1;
  }
  if (found < 4) {
    throw InputError(path, lineNumber,
                     "expected \"mesh path\" \"name\" (four double quotes), found " +
                         std::to_string(found) + (found == 1 ? " double quote" : " double quotes"));
  }
  SceneLine entry;
  entry.lineNumber = lineNumber;
  entry.meshPath = line.substr(quotes[0] + 1, quotes[1] - quotes[0] - 1);
  entry.name = line.substr(quotes[2] + 1, quotes[3] - quotes[2] - 1);
  if (const auto problem = MeshPathProblem(entry.meshPath)) {
    // A NUL would cut the quoted path short in the message.
    const bool printable = entry.meshPath.find('\0') == std::string::npos;
    throw InputError(path, lineNumber,
                     "mesh path " + (printable ? "\"" + entry.meshPath + "\" " : "") + *problem);
  }
  return entry;
}

std::string WorkingDirectory() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string("(unknown)") : cwd.string();
}

// Where the relative mesh paths of a scene resolve: its base folder, else the working
// directory.
struct MeshBase {
  std::string folder;  // empty: the working directory

  std::string Resolve(const std::string& meshPath) const {
    if (folder.empty() || std::filesystem::path(meshPath).is_absolute()) return meshPath;
    return (std::filesystem::path(folder) / meshPath).string();
  }
  std::string Describe() const {
    return folder.empty() ? "the working directory, " + WorkingDirectory() : folder;
  }
};

// why is LoadMesh's reason, e.g. "mesh file not found". entry holds the path as written.
std::string MeshNotReadWarning(const std::string& scenePath, const SceneLine& entry,
                               const std::string& why, const MeshBase& base) {
  return scenePath + ":" + std::to_string(entry.lineNumber) + ": " + why + ": \"" + entry.meshPath +
         "\" (relative paths resolve against " + base.Describe() + ")";
}

// A line naming a glTF file: one mesh per triangle primitive, each named "<line's name>/<node
// name>/<primitive>" (without the first part when the line's name is empty). A file that is
// not there keeps the line's place as an OBJ file would: one mesh without records.
void AddGltfLine(Scene& scene, const SceneLine& entry, const std::string& scenePath,
                 const GltfLoader& loadGltf, const MeshBase& base,
                 std::unordered_map<std::string, std::uint32_t>& nameIndices) {
  auto nameIndex = [&](const std::string& name) {
    const auto [it, inserted] =
        nameIndices.try_emplace(name, static_cast<std::uint32_t>(scene.names.size()));
    if (inserted) scene.names.push_back(name);
    return it->second;
  };
  const std::string listed =
      " (listed on line " + std::to_string(entry.lineNumber) + " of " + scenePath + ")";
  bool opened = false;
  std::string whyNotOpened;
  GltfMeshes read;
  try {
    read = loadGltf(base.Resolve(entry.meshPath), &opened, &whyNotOpened);
  } catch (const InputError& error) {
    throw InputError(error.file(), error.line(), error.reason() + listed);
  } catch (const std::bad_alloc&) {
    throw InputError(base.Resolve(entry.meshPath), 0,
                     "not enough memory to read the glTF file" + listed);
  }
  if (!opened) {
    if (whyNotOpened.empty()) whyNotOpened = "glTF file not found";
    scene.warnings.push_back(MeshNotReadWarning(scenePath, entry, whyNotOpened, base));
    scene.missingFiles.push_back(base.Resolve(entry.meshPath));
    auto mesh = std::make_unique<Mesh>();
    mesh->nameIndex = nameIndex(entry.name);
    scene.meshes.push_back(std::move(mesh));
    return;
  }
  for (std::size_t m = 0; m < read.meshes.size(); ++m) {
    auto mesh = std::make_unique<Mesh>(std::move(read.meshes[m]));
    mesh->nameIndex =
        nameIndex(entry.name.empty() ? read.names[m] : entry.name + "/" + read.names[m]);
    scene.meshes.push_back(std::move(mesh));
  }
  for (std::string& warning : read.warnings) scene.warnings.push_back(std::move(warning));
  if (read.asset) {
    for (const std::string& file : read.asset->readFiles) AddInputFile(scene, file);
    scene.gltfAssets.push_back(std::move(read.asset));
  }
}

// A glTF file in place of a scene file: its meshes named "<node name>/<primitive>".
std::unique_ptr<Scene> LoadGltfScene(const std::string& path, const RecordBudget& budget,
                                     const MaterialOptions* materials) {
  bool opened = false;
  std::string whyNotOpened;
  GltfMeshes read = LoadGltf(path, &opened, &whyNotOpened, budget, materials);
  if (!opened) throw InputError(path, 0, "cannot open the glTF file: " + whyNotOpened);
  auto scene = std::make_unique<Scene>();
  std::unordered_map<std::string, std::uint32_t> nameIndices;
  for (std::size_t m = 0; m < read.meshes.size(); ++m) {
    auto mesh = std::make_unique<Mesh>(std::move(read.meshes[m]));
    const auto [it, inserted] =
        nameIndices.try_emplace(read.names[m], static_cast<std::uint32_t>(scene->names.size()));
    if (inserted) scene->names.push_back(std::move(read.names[m]));
    mesh->nameIndex = it->second;
    scene->meshes.push_back(std::move(mesh));
  }
  scene->warnings = std::move(read.warnings);
  for (const std::string& file : read.asset->readFiles) AddInputFile(*scene, file);
  scene->gltfAssets.push_back(std::move(read.asset));
  return scene;
}

GltfLoader GltfFileLoader() {
  return [](const std::string& path, bool* opened, std::string* whyNotOpened) {
    return LoadGltf(path, opened, whyNotOpened);
  };
}

// loadGltf null: every line is loadMesh's.
std::unique_ptr<Scene> Parse(std::string_view text, const std::string& sourcePath,
                             const MeshLoader& loadMesh, const GltfLoader* loadGltf,
                             const MeshBase& base = {}) {
  // Such text has a NUL after every character: its lines would look like none at all.
  if (const std::optional<std::string> encoding = ForeignByteOrderMark(text)) {
    throw InputError(sourcePath, 0,
                     "starts with the byte order mark of " + *encoding +
                         "; scene files are read as ASCII or UTF-8 text");
  }
  std::vector<SceneLine> entries;
  LineCursor cursor(text);
  while (cursor.Next()) {
    if (IsBlank(cursor.line())) continue;
    entries.push_back(ParseSceneLine(cursor.line(), cursor.number(), sourcePath));
  }

  auto scene = std::make_unique<Scene>();
  scene->meshes.reserve(entries.size());
  std::unordered_map<std::string, std::uint32_t> nameIndices;
  for (SceneLine& entry : entries) {
    if (loadGltf != nullptr && IsGltfPath(entry.meshPath)) {
      AddGltfLine(*scene, entry, sourcePath, *loadGltf, base, nameIndices);
      continue;
    }
    bool opened = false;
    std::string whyNotOpened;
    std::unique_ptr<Mesh> mesh;
    try {
      mesh = std::make_unique<Mesh>(loadMesh(base.Resolve(entry.meshPath), &opened, &whyNotOpened));
    } catch (const InputError& error) {
      throw InputError(error.file(), error.line(),
                       error.reason() + " (mesh listed on line " +
                           std::to_string(entry.lineNumber) + " of " + sourcePath + ")");
    } catch (const std::bad_alloc&) {
      throw InputError(base.Resolve(entry.meshPath), 0,
                       "not enough memory to read the mesh (listed on line " +
                           std::to_string(entry.lineNumber) + " of " + sourcePath + ")");
    }
    if (!opened) {
      if (whyNotOpened.empty()) whyNotOpened = "mesh file not found";
      scene->warnings.push_back(MeshNotReadWarning(sourcePath, entry, whyNotOpened, base));
      scene->missingFiles.push_back(base.Resolve(entry.meshPath));
    } else {
      AddInputFile(*scene, base.Resolve(entry.meshPath));
    }
    for (const std::string& file : mesh->materialFiles) AddInputFile(*scene, file);
    mesh->materialFiles.clear();
    for (std::string& warning : mesh->warnings) scene->warnings.push_back(std::move(warning));
    mesh->warnings.clear();

    const auto [it, inserted] =
        nameIndices.try_emplace(entry.name, static_cast<std::uint32_t>(scene->names.size()));
    if (inserted) scene->names.push_back(std::move(entry.name));
    mesh->nameIndex = it->second;
    scene->meshes.push_back(std::move(mesh));
  }
  KeepFirstOfEachInputFile(*scene);
  return scene;
}

}  // namespace

MeshLoader ObjFileLoader(FaceRule faces) {
  return [faces](const std::string& path, bool* opened, std::string* whyNotOpened) {
    return LoadMesh(path, opened, whyNotOpened, faces);
  };
}

std::unique_ptr<Scene> ParseScene(std::string_view text, const std::string& sourcePath) {
  const GltfLoader loadGltf = GltfFileLoader();
  return Parse(text, sourcePath, ObjFileLoader(FaceRule::kQuads), &loadGltf);
}

std::unique_ptr<Scene> ParseScene(std::string_view text, const std::string& sourcePath,
                                  const MeshLoader& loadMesh) {
  return Parse(text, sourcePath, loadMesh, nullptr);
}

std::unique_ptr<Scene> ParseScene(std::string_view text, const std::string& sourcePath,
                                  const MeshLoader& loadMesh, const GltfLoader& loadGltf) {
  return Parse(text, sourcePath, loadMesh, &loadGltf);
}

std::unique_ptr<Scene> LoadScene(const std::string& path, FaceRule faces,
                                 const std::string& meshBase) {
  return LoadScene(path, SceneLoadOptions{.faces = faces, .meshBase = meshBase});
}

std::unique_ptr<Scene> LoadScene(const std::string& path, const SceneLoadOptions& options) {
  // What the files read so far hold counts against the budget of each next one.
  RecordBudget running{options.memoryBudget, 0};
  const MaterialOptions materialOptions{.missingTexturesGrey = options.missingTexturesGrey};
  const MaterialOptions* materials = options.materials ? &materialOptions : nullptr;
  if (IsGltfPath(path)) return LoadGltfScene(path, running, materials);
  const FileReadResult file = ReadWholeFile(path);
  if (!file.opened) {
    throw InputError(path, 0, "cannot open the scene file: " + NotOpenedReason(file));
  }
  if (file.error != 0) {
    throw InputError(path, 0, "cannot read the scene file: " + SystemErrorText(file.error));
  }
  const MeshLoader loadMesh = [&](const std::string& meshPath, bool* opened, std::string* why) {
    Mesh mesh = LoadMesh(meshPath, opened, why, options.faces, running, materials);
    running.used += mesh.vertices.size() * sizeof(Vertex);
    return mesh;
  };
  const GltfLoader loadGltf = [&](const std::string& gltfPath, bool* opened, std::string* why) {
    GltfMeshes read = LoadGltf(gltfPath, opened, why, running, materials);
    for (const Mesh& mesh : read.meshes) running.used += mesh.vertices.size() * sizeof(Vertex);
    return read;
  };
  try {
    std::unique_ptr<Scene> scene = Parse(file.bytes.View(), path, loadMesh, &loadGltf, MeshBase{options.meshBase});
    scene->inputFiles.insert(scene->inputFiles.begin(), path);
    KeepFirstOfEachInputFile(*scene);
    return scene;
  } catch (const std::bad_alloc&) {
    throw InputError(path, 0, "not enough memory to read the scene");
  }
}

}  // namespace vellordin

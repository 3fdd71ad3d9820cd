// OBJ materials. Only what a surface reflects is read: Kd and map_Kd. Faces before any usemtl
// line, and faces whose material no library defines, reflect white (factor 1), as a glTF
// primitive without a material does.
#include "scene/obj_materials.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "scene/gltf_resource.h"
#include "scene/input_error.h"
#include "scene/material_albedo.h"
#include "scene/memory_budget.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlankChar(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankChar(text.back())) text.remove_suffix(1);
  return text;
}

// The rest of the line after `keyword` and white space, when the line (leading white space
// skipped) starts with the keyword as a whole word.
std::optional<std::string_view> AfterKeyword(std::string_view line, std::string_view keyword) {
  line = Trimmed(line);
  if (!line.starts_with(keyword)) return std::nullopt;
  line.remove_prefix(keyword.size());
  if (!line.empty() && !IsBlankChar(line.front())) return std::nullopt;
  return Trimmed(line);
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (true) {
    text = Trimmed(text);
    if (text.empty()) return words;
    std::size_t end = 0;
    while (end < text.size() && !IsBlankChar(text[end])) ++end;
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

std::optional<double> Number(std::string_view word) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// A path as an OBJ or MTL file writes it, made relative to the OBJ file's folder: Windows
// exporters separate folders with backslashes. Absolute paths are refused (nothing).
std::optional<std::string> RelativePath(std::string_view written) {
  std::string path(written);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos ||
      (path.size() >= 2 && path[1] == ':')) {
    return std::nullopt;
  }
  return path;
}

struct LibraryLine {
  std::string name;
  std::size_t line = 0;
};

struct MaterialUse {
  std::string name;
  std::size_t line = 0;  // of the first usemtl naming it
};

// What the OBJ text says about materials: the libraries, and the material of every group.
struct ObjMaterialLines {
  std::vector<LibraryLine> libraries;
  std::vector<MaterialUse> uses;              // index + 1 is a group's material; 0: none
  std::vector<std::uint32_t> groupMaterials;  // one per group of six records
};

ObjMaterialLines ScanObj(std::string_view text, FaceRule faces, std::size_t groupCount) {
  ObjMaterialLines scan;
  scan.groupMaterials.reserve(groupCount);
  std::unordered_map<std::string, std::uint32_t> useIndex;
  std::uint32_t current = 0;
  LineCursor cursor(text);
  while (cursor.Next()) {
    const std::string_view line = cursor.line();
    if (const std::uint32_t groups = ObjLineGroups(line, faces); groups != 0) {
      scan.groupMaterials.insert(scan.groupMaterials.end(), groups, current);
    } else if (const auto libraries = AfterKeyword(line, "mtllib")) {
      for (const std::string_view name : Words(*libraries)) {
        scan.libraries.push_back({std::string(name), cursor.number()});
      }
    } else if (const auto material = AfterKeyword(line, "usemtl")) {
      if (material->empty()) {
        current = 0;
        continue;
      }
      const auto [it, inserted] = useIndex.try_emplace(
          std::string(*material), static_cast<std::uint32_t>(scan.uses.size() + 1));
      if (inserted) scan.uses.push_back({std::string(*material), cursor.number()});
      current = it->second;
    }
  }
  return scan;
}

// One material as a library defines it.
struct MtlMaterial {
  Rgb kd{1.0, 1.0, 1.0};
  std::string texture;  // map_Kd's file, as written; empty: none
  std::size_t textureLine = 0;
  std::array<double, 2> scale{1.0, 1.0};
  std::array<double, 2> offset{0.0, 0.0};
  bool clamp = false;
};

struct MtlLibrary {
  std::string path;  // as read
  std::unordered_map<std::string, MtlMaterial> materials;
};

// map_Kd's options and file: -s and -o (u and v; w ignored) and -clamp are honoured; the
// others are skipped with their arguments, and a warning says so. Each option's arguments are
// of one kind (on|off, numbers, or a channel letter), and a word of another kind ends them: so
// an option never takes the file name as its value, and -s never reads "on" as a number.
void ParseMapKd(std::string_view rest, MtlMaterial& material, const std::string& path,
                std::size_t line, const std::string& materialName,
                std::vector<std::string>& warnings) {
  enum class Values { kOnOff, kNumbers, kChannel };
  struct Option {
    std::string_view name;
    Values values;
    int minArgs;
    int maxArgs;
  };
  using enum Values;
  constexpr Option kOptions[] = {
      {"-blendu", kOnOff, 1, 1},    {"-blendv", kOnOff, 1, 1}, {"-bm", kNumbers, 1, 1},
      {"-boost", kNumbers, 1, 1},   {"-cc", kOnOff, 1, 1},     {"-clamp", kOnOff, 1, 1},
      {"-imfchan", kChannel, 1, 1}, {"-mm", kNumbers, 2, 2},   {"-o", kNumbers, 1, 3},
      {"-s", kNumbers, 1, 3},       {"-t", kNumbers, 1, 3},    {"-texres", kNumbers, 1, 1}};
  const auto fits = [](Values values, std::string_view word) {
    switch (values) {
      case kOnOff:
        return word == "on" || word == "off";
      case kNumbers:
        return Number(word).has_value();
      case kChannel:
        return word.size() == 1 &&
               std::string_view("rgbmlz").find(word[0]) != std::string_view::npos;
    }
    return false;
  };
  const std::string where = "material " + Quoted(materialName) + ": map_Kd";
  while (true) {
    rest = Trimmed(rest);
    if (!rest.starts_with('-')) break;
    const std::size_t end = std::min(rest.size(), static_cast<std::size_t>(std::distance(
        rest.begin(), std::find_if(rest.begin(), rest.end(), IsBlankChar))));
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(end);
    const Option* option = nullptr;
    for (const Option& known : kOptions) {
      if (known.name == name) option = &known;
    }
    if (option == nullptr) {
      throw InputError(path, line, where + " has the option " + Quoted(name) +
                                       ", which the reader does not know");
    }
    std::vector<std::string_view> args;
    while (static_cast<int>(args.size()) < option->maxArgs) {
      rest = Trimmed(rest);
      const std::size_t wordEnd = static_cast<std::size_t>(
          std::distance(rest.begin(), std::find_if(rest.begin(), rest.end(), IsBlankChar)));
      const std::string_view word = rest.substr(0, wordEnd);
      if (word.empty() || !fits(option->values, word)) break;
      args.push_back(word);
      rest.remove_prefix(wordEnd);
    }
    if (static_cast<int>(args.size()) < option->minArgs) {
      const char* wanted = option->values == kOnOff     ? "on or off"
                           : option->values == kChannel ? "r, g, b, m, l or z"
                           : option->minArgs > 1        ? "two numbers"
                                                        : "a number";
      throw InputError(path, line,
                       where + "'s option " + Quoted(name) + " lacks its value (" + wanted + ")");
    }
    if (name == "-s" || name == "-o") {
      std::array<double, 2>& target = name == "-s" ? material.scale : material.offset;
      for (std::size_t i = 0; i < 2 && i < args.size(); ++i) target[i] = *Number(args[i]);
    } else if (name == "-clamp") {
      material.clamp = args[0] == "on";
    } else {
      warnings.push_back(path + ":" + std::to_string(line) + ": " + where + "'s option " +
                         std::string(name) + " is ignored");
    }
  }
  if (rest.empty()) throw InputError(path, line, where + " names no file");
  material.texture = std::string(rest);
  material.textureLine = line;
}

MtlLibrary ParseMtl(std::string_view text, const std::string& path,
                    std::vector<std::string>& warnings) {
  MtlLibrary library;
  library.path = path;
  MtlMaterial* current = nullptr;
  std::string currentName;
  LineCursor cursor(text);
  while (cursor.Next()) {
    const std::string_view line = cursor.line();
    if (const auto name = AfterKeyword(line, "newmtl")) {
      currentName = std::string(*name);
      // The first definition of a name counts.
      const auto [it, inserted] = library.materials.try_emplace(currentName);
      current = inserted ? &it->second : nullptr;
      continue;
    }
    if (current == nullptr) continue;
    if (const auto kd = AfterKeyword(line, "Kd")) {
      const std::vector<std::string_view> words = Words(*kd);
      std::vector<double> values;
      for (const std::string_view word : words) {
        const std::optional<double> value = Number(word);
        if (!value) break;
        values.push_back(*value);
      }
      if (values.size() != words.size() || (values.size() != 1 && values.size() != 3)) {
        throw InputError(path, cursor.number(),
                         "material " + Quoted(currentName) +
                             ": Kd needs three numbers (red, green, blue) or one (grey)");
      }
      current->kd = values.size() == 1 ? Rgb{values[0], values[0], values[0]}
                                       : Rgb{values[0], values[1], values[2]};
    } else if (const auto map = AfterKeyword(line, "map_Kd")) {
      ParseMapKd(*map, *current, path, cursor.number(), currentName, warnings);
    }
  }
  return library;
}

// Reads the file at a path an OBJ or MTL file gives, from the OBJ file's folder. Nothing, with
// *problem set, when it cannot.
std::optional<GltfResource> ReadBeside(const GltfResourceReader& read, std::string_view written,
                                       std::string* problem) {
  const std::optional<std::string> relative = RelativePath(written);
  if (!relative) {
    *problem = "it is an absolute path; only paths inside the OBJ file's folder are read";
    return std::nullopt;
  }
  GltfResource resource = read(*relative);
  if (!resource.read) {
    *problem = std::move(resource.path);
    return std::nullopt;
  }
  return resource;
}

struct Context {
  const std::string& objPath;
  const MaterialOptions& options;
  GltfResourceReader read;
  std::uint64_t allowed;  // bytes the textures may still take
  Mesh& mesh;
  std::unordered_map<std::string, std::shared_ptr<const Texture>> textures;  // by written path
};

// A problem with a file the materials need: an error, or with missingTexturesGrey a warning.
void Missing(Context& context, const std::string& file, std::size_t line,
             const std::string& reason) {
  if (!context.options.missingTexturesGrey) throw InputError(file, line, reason);
  context.mesh.warnings.push_back(file + ":" + std::to_string(line) + ": " + reason +
                                  "; it counts as white");
}

std::shared_ptr<const Texture> LoadTexture(Context& context, const MtlMaterial& material,
                                           const std::string& materialName,
                                           const std::string& mtlPath) {
  if (const auto it = context.textures.find(material.texture); it != context.textures.end()) {
    return it->second;
  }
  const std::string what =
      "material " + Quoted(materialName) + ": map_Kd texture " + Quoted(material.texture);
  std::shared_ptr<const Texture> texture;
  std::string problem;
  if (const std::optional<GltfResource> file = ReadBeside(context.read, material.texture, &problem)) {
    context.mesh.materialFiles.push_back(file->path);
    const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()),
                                 file->bytes.size());
    bool overBudget = false;
    if (std::optional<Texture> decoded = DecodeTexture(bytes, context.allowed, &problem, &overBudget)) {
      context.allowed -= decoded->bytes();
      texture = std::make_shared<const Texture>(std::move(*decoded));
    } else if (overBudget) {
      throw InputError(mtlPath, material.textureLine, what + " (" + file->path + "): " + problem);
    } else {
      Missing(context, mtlPath, material.textureLine,
              what + " (" + file->path + ") cannot be decoded: " + problem);
    }
  } else {
    Missing(context, mtlPath, material.textureLine, what + " cannot be read: " + problem);
  }
  context.textures.emplace(material.texture, texture);
  return texture;
}

}  // namespace

void ReadObjMaterials(std::string_view objText, const std::string& objPath, FaceRule faces,
                      const MaterialOptions& options, const RecordBudget& budget, Mesh& mesh) {
  const std::size_t groupCount = mesh.vertices.size() / 6;
  ObjMaterialLines scan = ScanObj(objText, faces, groupCount);
  if (scan.libraries.empty()) {
    if (!scan.uses.empty()) {
      mesh.warnings.push_back(objPath + ":" + std::to_string(scan.uses.front().line) +
                              ": names materials (usemtl) but no material library (mtllib); "
                              "its albedo comes from the albedo options");
    }
    return;
  }
  if (scan.groupMaterials.size() != groupCount) {
    throw InputError(objPath, 0, "its face lines make " + std::to_string(scan.groupMaterials.size()) +
                                     " groups of records on a second reading, not " +
                                     std::to_string(groupCount));
  }
  const std::uint64_t limit = EffectiveMemoryBudget(budget.budget);
  Context context{objPath, options, FolderReader(objPath, "OBJ file"),
                  budget.used < limit ? limit - budget.used : 0, mesh, {}};

  std::vector<MtlLibrary> libraries;
  for (const LibraryLine& library : scan.libraries) {
    std::string problem;
    const std::optional<GltfResource> file = ReadBeside(context.read, library.name, &problem);
    if (!file) {
      Missing(context, objPath, library.line,
              "material library " + Quoted(library.name) + " cannot be read: " + problem);
      continue;
    }
    mesh.materialFiles.push_back(file->path);
    const std::string_view text(reinterpret_cast<const char*>(file->bytes.data()),
                                file->bytes.size());
    libraries.push_back(ParseMtl(text, file->path, mesh.warnings));
  }

  // Material 0 is white: faces without a usemtl line, or whose material is not defined.
  std::vector<SurfaceMaterial> materials(scan.uses.size() + 1);
  bool anyTexture = false;
  for (std::size_t u = 0; u < scan.uses.size(); ++u) {
    const MaterialUse& use = scan.uses[u];
    const MtlMaterial* found = nullptr;
    const MtlLibrary* foundIn = nullptr;
    for (const MtlLibrary& library : libraries) {
      if (const auto it = library.materials.find(use.name); it != library.materials.end()) {
        found = &it->second;
        foundIn = &library;
        break;
      }
    }
    if (found == nullptr) {
      mesh.warnings.push_back(objPath + ":" + std::to_string(use.line) + ": material " +
                              Quoted(use.name) +
                              " is not defined by its material libraries; it reflects white");
      continue;
    }
    SurfaceMaterial& material = materials[u + 1];
    material.factor = found->kd;
    if (found->texture.empty()) continue;
    material.texture = LoadTexture(context, *found, use.name, foundIn->path);
    if (material.texture == nullptr) continue;
    anyTexture = true;
    // The records' v runs up the image, the texture's t down it: t = 1 - v, so the options'
    // v scale and offset turn into t * scale + (1 - scale - offset).
    material.scale = found->scale;
    material.offset = {found->offset[0], 1.0 - found->scale[1] - found->offset[1]};
    if (found->clamp) material.wrapS = material.wrapT = TextureWrap::kClampToEdge;
  }

  std::vector<std::uint32_t> triangleMaterials;
  if (materials.size() > 1) {
    triangleMaterials.reserve(2 * groupCount);
    for (const std::uint32_t m : scan.groupMaterials) triangleMaterials.insert(triangleMaterials.end(), 2, m);
  }
  std::vector<TextureCoord> texCoords;
  if (anyTexture) {
    texCoords.reserve(mesh.vertices.size());
    for (const Vertex& vertex : mesh.vertices) {
      texCoords.push_back({static_cast<float>(vertex.texCoord[0]),
                           static_cast<float>(1.0 - vertex.texCoord[1])});
    }
  }
  mesh.albedo = std::make_shared<const MaterialAlbedo>(std::move(materials), std::move(triangleMaterials),
                                                       std::move(texCoords), std::vector<VertexColour>{});
}

}  // namespace vellordin

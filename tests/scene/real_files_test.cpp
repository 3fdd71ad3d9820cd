// Files that other tools made, as a corpus: Debian's assimp-testmodels (scripts/setup installs
// it) holds glTF and OBJ files from many exporters, broken ones on purpose among them. Every
// glTF 2.0 file and every OBJ file (read with --faces any) must load or be refused with an
// InputError; none may crash, hang or load silently empty: a load without a triangle carries a
// warning that says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scene/gltf_scene.h"
#include "scene/input_error.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModels = "/usr/share/assimp/models";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The files under kModels whose extension is one of these (any case), in path order.
std::vector<fs::path> FilesEndingIn(std::initializer_list<const char*> extensions) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(kModels, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string extension = Lower(it->path().extension().string());
    for (const char* wanted : extensions) {
      if (extension == wanted) files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// glTF 1.0 assets are refused by design; the corpus keeps them apart by their asset version
// (the binary header's for .glb, the JSON's otherwise).
bool IsGltf1(const fs::path& path) {
  const std::string bytes = ReadAll(path);
  if (bytes.size() >= 8 && bytes.starts_with("glTF")) {
    std::uint32_t version;
    std::memcpy(&version, bytes.data() + 4, sizeof version);
    return version == 1;
  }
  const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  const auto asset = json.find("asset");
  if (asset == json.end() || !asset->is_object()) return false;
  const auto version = asset->find("version");
  return version != asset->end() && version->is_string() &&
         version->get<std::string>().starts_with("1.");
}

bool AnyRecords(const Scene& scene) {
  return std::any_of(scene.meshes.begin(), scene.meshes.end(),
                     [](const auto& mesh) { return !mesh->vertices.empty(); });
}

bool MentionsNoTriangle(const std::vector<std::string>& warnings) {
  return std::any_of(warnings.begin(), warnings.end(), [](const std::string& warning) {
    return warning.find("makes no triangle") != std::string::npos;
  });
}

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kModels)) {
      GTEST_SKIP() << kModels << " is missing: install the package assimp-testmodels "
                   << "(scripts/setup does) to read real files";
    }
  }
};

TEST_F(RealFiles, EveryGltf2FileLoadsOrIsRefusedWithAnInputError) {
  std::size_t loaded = 0, refused = 0;
  for (const fs::path& path : FilesEndingIn({".gltf", ".glb"})) {
    if (IsGltf1(path)) continue;
    SCOPED_TRACE(path.string());
    try {
      const std::unique_ptr<Scene> scene = LoadScene(path.string());
      ++loaded;
      if (!AnyRecords(*scene)) {
        EXPECT_TRUE(MentionsNoTriangle(scene->warnings));
      }
    } catch (const InputError& error) {
      ++refused;
      EXPECT_EQ(error.file(), path.string());
      EXPECT_FALSE(error.reason().empty());
    } catch (const std::exception& error) {
      ADD_FAILURE() << "neither a scene nor an InputError: " << error.what();
    }
  }
  // The package holds dozens of each; a corpus that shrank to nothing would test nothing.
  EXPECT_GT(loaded, 10u);
  EXPECT_GT(refused, 3u);
}

TEST_F(RealFiles, EveryObjFileLoadsUnderAnyFaceRuleOrIsRefusedWithAnInputError) {
  std::size_t loaded = 0, refused = 0;
  for (const fs::path& path : FilesEndingIn({".obj"})) {
    SCOPED_TRACE(path.string());
    try {
      bool opened = false;
      const Mesh mesh = LoadMesh(path.string(), &opened, nullptr, FaceRule::kAny);
      EXPECT_TRUE(opened);
      ++loaded;
      if (mesh.vertices.empty()) {
        EXPECT_TRUE(MentionsNoTriangle(mesh.warnings));
      }
    } catch (const InputError& error) {
      ++refused;
      EXPECT_EQ(error.file(), path.string());
      EXPECT_FALSE(error.reason().empty());
    } catch (const std::exception& error) {
      ADD_FAILURE() << "neither a mesh nor an InputError: " << error.what();
    }
  }
  EXPECT_GT(loaded, 10u);
  EXPECT_GT(refused + loaded, 20u);
}

}  // namespace
}  // namespace vellordin

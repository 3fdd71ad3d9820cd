// Which files beside a mesh hold its transfer now, in a folder that keeps what earlier bakes
// left: the manifest's word when there is one, else the newer coefficient file and the texture
// of its kind.
#include "scene/current_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace vellordin {
namespace {

namespace fs = std::filesystem;

// Each case writes its files into a fresh folder with rising modification times, then asks for the
// transfer of a mesh named floor and compares both file names and the npy flag.
TEST(CurrentTransferFiles, FollowTheManifestElseTheNewerFileAndItsKind) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // oldest first
    // Null stands for a folder without a manifest, so file times decide.
    const RecordedFiles* recorded;
    const char* coefficients;
    const char* texels;  // "" : none
  };
  RecordedFiles npyFloor;
  npyFloor.npy = true;
  // The match is the second entry and spells its path differently, so neither taking the first
  // entry nor comparing path text would find it.
  npyFloor.meshes = {{"lid", "lid.obj", false}, {"floor", "./sub/../floor.obj", true}};
  RecordedFiles shcNone;
  shcNone.meshes = {{"floor", "floor.obj", false}};
  RecordedFiles otherName;
  // Same path but another name: the entry must not count, and its true flag must not bring in
  // floor.texels.exr.
  otherName.meshes = {{"ground", "floor.obj", true}};
  // In the second case floor.shc wins, and the only texture is of the .npy kind, so texels is
  // empty rather than mismatched.
  const Case cases[] = {
      {"one .shc bake", {"floor.texels.exr", "floor.shc"}, nullptr, "floor.shc",
       "floor.texels.exr"},
      {".npy texture left, .shc bake", {"floor.texels.npy", "floor.shc"}, nullptr, "floor.shc", ""},
      {".npy bake after a .shc one",
       {"floor.texels.exr", "floor.shc", "floor.texels.npy", "floor.npy"}, nullptr, "floor.npy",
       "floor.texels.npy"},
      {".shc bake after a .npy one",
       {"floor.texels.npy", "floor.npy", "floor.texels.exr", "floor.shc"}, nullptr, "floor.shc",
       "floor.texels.exr"},
      {".npy bake without texels after a .shc one", {"floor.texels.exr", "floor.shc", "floor.npy"},
       nullptr, "floor.npy", ""},
      {"manifest: a .npy texture, named however",
       {"floor.npy", "floor.texels.npy", "floor.shc", "floor.texels.exr"}, &npyFloor, "floor.npy",
       "floor.texels.npy"},
      {"manifest: no texture", {"floor.shc", "floor.texels.exr"}, &shcNone, "floor.shc", ""},
      {"manifest: not this mesh", {"floor.shc", "floor.texels.exr"}, &otherName, "floor.shc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    // The path ./sub/../floor.obj resolves on disk only if sub exists.
    fs::create_directory(dir.Path("sub"));
    const fs::path old = fs::current_path();
    // The mesh paths are relative, and the working folder is shared by the whole process, so it is
    // put back right after the call.
    fs::current_path(dir.root());
    Scene scene;
    scene.names = {"floor"};
    auto mesh = std::make_unique<Mesh>();
    mesh->sourcePath = "floor.obj";
    mesh->coefficientPath = "floor.shc";
    // Explicit times one second apart keep the order strict however coarse the file system's clock
    // is: four files get 1 to 4 seconds past the start.
    auto now = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : c.files) {
      dir.Write(name, "x");
      fs::last_write_time(dir.Path(name), now += std::chrono::seconds(1));
    }
    dir.Write("floor.obj", "");
    scene.meshes.push_back(std::move(mesh));
    // The mesh is reached through the scene because the local pointer is null after the move.
    const TransferFiles files = CurrentTransferFiles(scene, *scene.meshes[0], c.recorded);
    fs::current_path(old);
    EXPECT_EQ(files.coefficients, c.coefficients);
    EXPECT_EQ(files.npy, std::string(c.coefficients).ends_with(".npy"));
    EXPECT_EQ(files.texels, c.texels);
  }
}

// A mesh whose file was not read has no files at all.
TEST(CurrentTransferFiles, AMeshWithoutACoefficientPathHasNone) {
  Scene scene;
  scene.names = {"m"};
  scene.meshes.push_back(std::make_unique<Mesh>());
  // No files are set up here, so the empty names must follow from the mesh itself.
  const TransferFiles files = CurrentTransferFiles(scene, *scene.meshes[0], nullptr);
  EXPECT_EQ(files.coefficients, "");
  EXPECT_EQ(files.texels, "");
}

}  // namespace
}  // namespace vellordin

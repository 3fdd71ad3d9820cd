/*
 * Checks the JSON record that WriteManifest leaves of a bake by writing real coefficient files
 * into a scratch folder and parsing the manifest made from them. BakedScene does the setup: it
 * creates the mesh files, writes the outputs and fills in a plain bake description, which each
 * test that uses it may alter before calling Write. The outputs have to be on disk by then,
 * because the manifest holds their sizes and hashes. Expected values come from known digests,
 * sizes worked out from the mesh, and literal command lines. One test also asks ManifestUpToDate
 * whether a changed description still matches.
 */
#include "output/bake_manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "numbered_mesh.h"
#include "output/coefficient_formats.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

using nlohmann::json;
using testing::MeshWithFaces;
using testing::ReadBytes;
using testing::ScratchDir;

// Standard SHA-256 vectors: the second input is longer than one read chunk of the manifest.
const std::string kShaOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kShaOfMillionAs =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// The SHA-256 that coreutils computes, or nothing when it is not installed.
std::optional<std::string> Sha256sum(const std::string& path) {
  if (::access("/usr/bin/sha256sum", X_OK) != 0) return std::nullopt;
  // The quotes keep the shell from splitting a path that has spaces, so the path must not hold a
  // single quote itself.
  FILE* pipe = ::popen(("/usr/bin/sha256sum '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  // Room for the 64 hex digits and the terminating null. The %64s below stops at the first space,
  // which leaves the file name that follows the digest unread.
  char hex[65] = {};
  const bool read = std::fscanf(pipe, "%64s", hex) == 1;
  ::pclose(pipe);
  // When the command prints nothing, the scan matches no item and the result is empty, so the
  // caller falls back to its weaker check.
  return read ? std::optional<std::string>(hex) : std::nullopt;
}

// Directory iteration has no fixed order, so the names go into a set and two listings can be
// compared directly. Subfolders are listed but not entered.
std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A bake in a scratch folder: meshes from floor.obj ("abc") and crate.obj (a million 'a's),
// and a third whose OBJ file was not found and so has no output. The names are listed in
// another order than the meshes, and the outputs crate first, so that an entry built from the
// wrong index shows.
struct BakedScene {
  // The output options are needed here and not later, since the coefficient files are written
  // during construction. Other fields of the description can still be changed afterwards.
  explicit BakedScene(const OutputOptions& output, bool withGltf = false) {
    const std::string floor = dir.Write("floor.obj", "abc");
    const std::string crate = dir.Write("crate.obj", std::string(1'000'000, 'a'));
    scene.names = {"crate", "floor", "lost"};
    AddMesh(MeshWithFaces(2, dir.Path("floor.shc"), 0.25), floor, 1);
    AddMesh(MeshWithFaces(3, dir.Path("crate.shc"), 0.5), crate, 0);
    // Path only forms a name here and nothing is written to it, so the folder has no lost.obj. The
    // mesh also gets no entry in outputs.
    AddMesh(Mesh{}, dir.Path("lost.obj"), 2);
    // Crate is scene mesh 1 and floor is mesh 0, so outputs[0].mesh is 1. An index into outputs
    // therefore never equals the index of its mesh.
    for (const std::size_t m : {1u, 0u}) {
      // EXPECT and not ASSERT, because ASSERT returns from the function and GoogleTest does not
      // allow that in a constructor.
      EXPECT_EQ(WriteOutput(*scene.meshes[m], output), std::nullopt);
      outputs.push_back({m, OutputPathFor(*scene.meshes[m], output)});
    }
    bake.version = "1.2.3";
    bake.sceneFile = "example.scene";
    bake.mode = "fast";
    bake.seed = 7;
    bake.output = output;
    bake.manifestPath = dir.Path("bake.json");
    // The content is not real glTF. Three known bytes are enough, because the manifest gives only
    // the path, size and hash of this file.
    if (withGltf) bake.gltfPath = dir.Write("scene.glb", "abc");
  }

  // nameIndex points into scene.names, which is ordered crate, floor, lost, while the meshes are
  // ordered floor, crate, lost.
  void AddMesh(Mesh mesh, const std::string& sourcePath, std::uint32_t nameIndex) {
    mesh.sourcePath = sourcePath;
    mesh.nameIndex = nameIndex;
    scene.meshes.push_back(std::make_unique<Mesh>(std::move(mesh)));
  }

  // An empty result means the manifest was written; otherwise the failure holds a path and a
  // reason.
  std::optional<WriteFailure> Write() const { return WriteManifest(scene, bake, outputs); }
  // The parser throws on malformed or trailing text, so a damaged manifest fails the test here.
  json Read() const { return json::parse(ReadBytes(bake.manifestPath)); }

  // Declared first so that the folder exists before the other members are filled and is destroyed
  // after them.
  ScratchDir dir;
  Scene scene;
  BakeDescription bake;
  std::vector<WrittenOutput> outputs;
};

// One set of options with the command line expected for it. An empty albedo has to come out as
// null in the manifest.
struct ManifestCase {
  const char* label;
  OutputOptions output;
  const char* mode;
  std::uint32_t seed;
  bool seedFromClock;
  int samples;
  unsigned threads;
  std::optional<double> albedo;
  bool withGltf;
  const char* sceneFile;
  // The repeat line with "@" for the scratch folder, or nullptr for none.
  const char* repeat;
};

// The first scene name starts with a dash and gains "./" so that it cannot be read as an option.
// The second has a space and a quote, so it is wrapped in single quotes with the inner one written
// as '\''. It also uses the largest 32-bit seed, which is repeated as a number even though it came
// from the clock. Mode "fast" adds no flag, "shadowed" adds --shadowed, and "interreflected"
// leaves no command line at all.
const ManifestCase kManifestCases[] = {
    {"the defaults", OutputOptions{}, "fast", 7, false, 2500, 0, std::nullopt, false, "-odd.scene",
     "vellordin-bake --seed 7 --samples 2500 --bands 4 --format shc --threads 0 "
     "--manifest @bake.json ./-odd.scene"},
    {"npy, float32, two bands and a glTF file", OutputOptions{2, true, CoefficientFormat::kNpy},
     "shadowed", 4294967295u, true, 100, 3, std::nullopt, true, "scenes/level 1's.scene",
     "vellordin-bake --shadowed --seed 4294967295 --samples 100 --bands 2 --float32 --format npy "
     "--threads 3 --gltf @scene.glb --manifest @bake.json 'scenes/level 1'\\''s.scene'"},
    {"a mode and albedo the baker has no option for", OutputOptions{3, false}, "interreflected", 1,
     false, 400, 1, 0.5, false, "example.scene", nullptr},
};

std::string WithFolder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, folder + "/");
    // Moves past the inserted text, so an '@' within the folder name is not replaced in turn. With
    // folder /tmp/x, "@bake.json" becomes "/tmp/x/bake.json".
    at += folder.size() + 1;
  }
  return text;
}

TEST(BakeManifest, RecordsEveryOptionAndEveryWrittenFile) {
  for (const ManifestCase& c : kManifestCases) {
    SCOPED_TRACE(c.label);
    BakedScene baked(c.output, c.withGltf);
    BakeDescription& bake = baked.bake;
    bake.sceneFile = c.sceneFile;
    bake.mode = c.mode;
    bake.seed = c.seed;
    bake.seedFromClock = c.seedFromClock;
    bake.samples = c.samples;
    bake.threads = c.threads;
    bake.albedo = c.albedo;
    ASSERT_EQ(baked.Write(), std::nullopt);

    const std::string text = ReadBytes(bake.manifestPath);
    // rfind from position 0 can match only at the start, so this is a prefix test. It runs on the
    // raw text because key order and indentation are lost once the JSON is parsed.
    EXPECT_EQ(text.rfind("{\n  \"generator\": \"Vellordin\",\n", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n")) << text;
    const json manifest = json::parse(text);
    EXPECT_EQ(manifest["version"], "1.2.3");
    EXPECT_EQ(manifest["scene"], c.sceneFile);
    if (c.repeat == nullptr) {
      EXPECT_TRUE(manifest["repeat"].is_null());
    } else {
      EXPECT_EQ(manifest["repeat"], WithFolder(c.repeat, baked.dir.root()));
    }

    const bool npy = c.output.format == CoefficientFormat::kNpy;
    const char* precision = c.output.float32 ? "float32" : "float64";
    const json& options = manifest["options"];
    // Counts the options checked in this test, gltf near its end included, so an extra key shows.
    // A grey bake therefore has no channels or materials key here.
    EXPECT_EQ(options.size(), 15u) << options.dump();
    EXPECT_EQ(options["bounces"], 0);
    EXPECT_EQ(options["faces"], "quads");
    EXPECT_EQ(options["up"], "z");
    EXPECT_TRUE(options["albedoByName"].empty());
    EXPECT_EQ(options["mode"], c.mode);
    EXPECT_EQ(options["seed"], c.seed);
    EXPECT_EQ(options["seedFromClock"], c.seedFromClock);
    EXPECT_EQ(options["samples"], c.samples);
    EXPECT_EQ(options["bands"], c.output.bands);
    // The coefficient count is the square of the bands: 4 bands give 16, 2 give 4 and 3 give 9.
    EXPECT_EQ(options["coefficients"], c.output.bands * c.output.bands);
    EXPECT_EQ(options["precision"], precision);
    EXPECT_EQ(options["format"], npy ? "npy" : "shc");
    EXPECT_EQ(options["threads"], c.threads);
    if (c.albedo) {
      EXPECT_EQ(options["albedo"], *c.albedo);
    } else {
      EXPECT_TRUE(options["albedo"].is_null());
    }

    const json& meshes = manifest["meshes"];
    // Two entries for three meshes, because the lost mesh has no output.
    ASSERT_EQ(meshes.size(), 2u);
    const struct {
      const char* name;
      const char* source;
      const std::string& sha256;
    } expected[] = {{"crate", "crate.obj", kShaOfMillionAs}, {"floor", "floor.obj", kShaOfAbc}};
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(expected[i].name);
      const json& entry = meshes[i];
      // Entries follow the order of outputs, so the mesh is looked up through the output: entry 0
      // belongs to scene mesh 1.
      const Mesh& mesh = *baked.scene.meshes[baked.outputs[i].mesh];
      const std::string& output = baked.outputs[i].path;
      EXPECT_EQ(entry.size(), 11u) << entry.dump();
      EXPECT_TRUE(entry["albedo"].is_null());
      EXPECT_EQ(entry["name"], expected[i].name);
      EXPECT_EQ(entry["mesh"], baked.dir.Path(expected[i].source));
      EXPECT_EQ(entry["output"], output);
      EXPECT_TRUE(output.ends_with(npy ? ".npy" : ".shc")) << output;
      EXPECT_EQ(entry["records"], mesh.vertices.size());
      EXPECT_EQ(entry["coefficients"], c.output.bands * c.output.bands);
      EXPECT_EQ(entry["format"], npy ? "npy" : "shc");
      EXPECT_EQ(entry["precision"], precision);
      // An npy file starts with a header whose length depends on the shape and precision, while an
      // shc file holds the values alone.
      const std::size_t header =
          npy ? NpyHeader(mesh.vertices.size(), c.output.coefficients(), c.output.float32).size()
              : 0;
      const std::size_t values = mesh.vertices.size() * std::size_t(c.output.coefficients());
      EXPECT_EQ(entry["bytes"], header + values * (c.output.float32 ? 4 : 8));
      // The size is checked against the formula and against the disk, so neither a wrong record
      // nor a wrongly sized file passes.
      EXPECT_EQ(entry["bytes"], std::filesystem::file_size(output));
      EXPECT_EQ(entry["meshSha256"], expected[i].sha256);
      // Compares with an independent implementation where there is one; elsewhere only the length
      // of the digest can be checked.
      if (const std::optional<std::string> reference = Sha256sum(output)) {
        EXPECT_EQ(entry["outputSha256"], *reference);
      } else {
        EXPECT_EQ(entry["outputSha256"].get<std::string>().size(), 64u);
      }
    }

    if (c.withGltf) {
      EXPECT_EQ(options["gltf"], bake.gltfPath);
      EXPECT_EQ(manifest["gltf"],
                json({{"path", bake.gltfPath}, {"bytes", 3}, {"sha256", kShaOfAbc}}));
    } else {
      EXPECT_TRUE(options["gltf"].is_null());
      EXPECT_TRUE(manifest["gltf"].is_null());
    }
  }
}

// Every file is read before anything is written: a file that cannot be read leaves the folder
// as it was, an earlier manifest included, and the failure names the file and the reason.
TEST(BakeManifest, AFileThatCannotBeReadWritesNothing) {
  const struct {
    const char* label;
    // The lambdas capture nothing, so they convert to plain function pointers. Each one runs after
    // the outputs are written and before the manifest is.
    void (*breakIt)(BakedScene&);
    const char* unreadable;
    const char* reason;
  } cases[] = {
      {"a missing output", [](BakedScene& b) { std::filesystem::remove(b.dir.Path("floor.shc")); },
       "floor.shc", "No such file or directory"},
      {"a missing mesh file",
       [](BakedScene& b) { std::filesystem::remove(b.dir.Path("crate.obj")); }, "crate.obj",
       "No such file or directory"},
      {"a missing glTF file", [](BakedScene& b) { b.bake.gltfPath = b.dir.Path("gone.glb"); },
       "gone.glb", "No such file or directory"},
      {"an output that is a folder",
       [](BakedScene& b) {
         // The file has to go first, since a folder cannot be created under a name that is taken.
         std::filesystem::remove(b.dir.Path("crate.shc"));
         std::filesystem::create_directory(b.dir.Path("crate.shc"));
       },
       "crate.shc", "is a folder"},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.label << (earlier ? ", earlier manifest" : ""));
      BakedScene baked(OutputOptions{});
      c.breakIt(baked);
      if (earlier) baked.dir.Write("bake.json", "{\"earlier\": true}\n");
      // Taken after the damage and the earlier manifest are in place, so any difference later
      // comes from Write alone. A leftover temporary file would show too.
      const std::set<std::string> before = FolderEntries(baked.dir.root());

      const std::optional<WriteFailure> failure = baked.Write();
      ASSERT_NE(failure, std::nullopt);
      // The failure's path is that of the manifest that could not be made; the file that could not
      // be read appears only in the reason.
      EXPECT_EQ(failure->path, baked.bake.manifestPath);
      EXPECT_EQ(failure->reason, "cannot read " + baked.dir.Path(c.unreadable) + ": " + c.reason);
      EXPECT_EQ(FolderEntries(baked.dir.root()), before);
      if (earlier) {
        EXPECT_EQ(ReadBytes(baked.bake.manifestPath), "{\"earlier\": true}\n");
      }
    }
  }
}

TEST(BakeManifest, ReplacesAnEarlierManifestWhole) {
  BakedScene baked(OutputOptions{});
  // Far longer than the new manifest, so writing over it without truncating would leave a tail of
  // x's.
  const std::string earlier = "{\"earlier\": \"" + std::string(100'000, 'x') + "\"}\n";
  baked.dir.Write("bake.json", earlier);
  ASSERT_EQ(baked.Write(), std::nullopt);
  // Parsing the whole file fails on anything left over from the longer earlier one.
  const json manifest = baked.Read();
  EXPECT_EQ(manifest["generator"], "Vellordin");
  EXPECT_FALSE(manifest.contains("earlier"));
  // The exact listing also shows that no temporary file remains. There is no lost.obj because the
  // fixture never writes one.
  EXPECT_EQ(
      FolderEntries(baked.dir.root()),
      (std::set<std::string>{"bake.json", "crate.obj", "crate.shc", "floor.obj", "floor.shc"}));
}

// Paths are bytes: a name, mesh path, output path and scene file that are not UTF-8 come out
// with U+FFFD in their place, and the files behind them are still read and hashed.
TEST(BakeManifest, PathsThatAreNotUtf8AreCarriedWithReplacements) {
  ScratchDir dir;
  Scene scene;
  scene.names = {"n\xC3"};  // a sequence cut short
  // The bytes FF and FE never occur in UTF-8, so each is replaced on its own.
  Mesh mesh = MeshWithFaces(1, dir.Path("m\xFF.shc"));
  mesh.sourcePath = dir.Write("m\xFF.obj", "abc");
  scene.meshes.push_back(std::make_unique<Mesh>(std::move(mesh)));
  ASSERT_EQ(WriteOutput(*scene.meshes[0], OutputOptions{}), std::nullopt);
  BakeDescription bake;
  bake.sceneFile = "s\xFE.scene";
  bake.mode = "fast";
  bake.manifestPath = dir.Path("bake.json");

  ASSERT_EQ(WriteManifest(scene, bake, {{0, dir.Path("m\xFF.shc")}}), std::nullopt);
  const json manifest = json::parse(ReadBytes(bake.manifestPath));
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(manifest["scene"], "s" + replacement + ".scene");
  // The scene name is quoted in the command line because it has a character outside the plain
  // ones.
  EXPECT_NE(manifest["repeat"].get<std::string>().find("'s" + replacement + ".scene'"),
            std::string::npos);
  const json& entry = manifest["meshes"][0];
  EXPECT_EQ(entry["name"], "n" + replacement);
  EXPECT_EQ(entry["mesh"], dir.Path("m" + replacement + ".obj"));
  EXPECT_EQ(entry["output"], dir.Path("m" + replacement + ".shc"));
  EXPECT_EQ(entry["meshSha256"], kShaOfAbc);
  // One face gives 6 records of 16 coefficients at 8 bytes each, 768 bytes with no header. The
  // right size and hash show that the files were opened by their original bytes and not by the
  // replaced names.
  EXPECT_EQ(entry["bytes"], 6u * 16u * 8u);
}

// With bounces the manifest gives each mesh's albedo, and its command line repeats them all,
// each number exactly.
TEST(BakeManifest, BouncesAndAlbedosAreRecordedAndRepeated) {
  BakedScene baked(OutputOptions{});
  BakeDescription& bake = baked.bake;
  bake.mode = "self-shadowed";
  bake.bounces = 2;
  // 0.1 has no exact binary form, so the command line gives it 17 significant digits, enough to
  // read back the same double. 0.75 and 1 are exact and stay short.
  bake.albedo = 0.1;
  // No mesh is called "it's", yet the option is still repeated, with its quote escaped for the
  // shell.
  bake.albedoByName = {{"crate", 0.75}, {"it's", 1.0}};
  // Indexed by scene mesh: floor, crate, lost. Manifest entry 0 is crate and must take element 1,
  // 0.75.
  bake.meshAlbedo = {0.1, 0.75, 0.1};
  bake.faces = "any";
  ASSERT_EQ(baked.Write(), std::nullopt);
  const json manifest = json::parse(ReadBytes(bake.manifestPath));
  EXPECT_EQ(
      manifest["repeat"],
      WithFolder("vellordin-bake --self-shadow --seed 7 --samples 2500 --bands 4 --format shc "
                 "--threads 0 --faces any --bounces 2 --albedo 0.10000000000000001 --albedo "
                 "crate=0.75 --albedo 'it'\\''s=1' --manifest @bake.json example.scene",
                 baked.dir.root()));
  EXPECT_EQ(manifest["options"]["bounces"], 2);
  EXPECT_EQ(manifest["options"]["albedoByName"]["crate"], 0.75);
  EXPECT_EQ(manifest["meshes"][0]["albedo"], 0.75);  // crate
  EXPECT_EQ(manifest["meshes"][1]["albedo"], 0.1);   // floor
}

// A coloured bake records its channels, the colours it was given, --materials, and each mesh's
// albedo source (a colour or its materials); its command line repeats them, and a manifest of
// a grey bake of the same scene is not taken for it.
TEST(BakeManifest, ColoursAndMaterialsAreRecordedAndRepeated) {
  BakedScene baked(OutputOptions{});
  BakeDescription& bake = baked.bake;
  bake.mode = "shadowed";
  bake.bounces = 1;
  bake.albedo = 0.5;
  bake.meshAlbedo = {0.5, 0.5, 0.5};
  bake.channels = 3;
  // The grey albedo and the colour are separate settings, and the command line repeats both, the
  // grey one first.
  bake.albedoColour = Rgb{0.25, 0.5, 1.0};
  bake.albedoColourByName = {{"crate", Rgb{1.0, 0.0, 0.0}}};
  bake.materials = true;
  bake.missingTexturesGrey = true;
  // By scene mesh: floor, crate, lost.
  bake.meshAlbedoSource = {{Rgb{}, true}, {Rgb{1.0, 0.0, 0.0}, false}, {Rgb{0.25, 0.5, 1.0}, false}};
  ASSERT_EQ(baked.Write(), std::nullopt);
  const json manifest = baked.Read();
  EXPECT_EQ(manifest["repeat"],
            WithFolder("vellordin-bake --shadowed --seed 7 --samples 2500 --bands 4 --format shc "
                       "--threads 0 --bounces 1 --albedo 0.5 --albedo 0.25,0.5,1 --albedo "
                       "crate=1,0,0 --materials --missing-textures=grey --manifest @bake.json "
                       "example.scene",
                       baked.dir.root()));
  const json& options = manifest["options"];
  EXPECT_EQ(options["channels"], 3);
  EXPECT_EQ(options["albedoColour"], json::array({0.25, 0.5, 1.0}));
  EXPECT_EQ(options["albedoColourByName"]["crate"], json::array({1.0, 0.0, 0.0}));
  EXPECT_EQ(options["materials"], true);
  EXPECT_EQ(options["missingTextures"], "grey");
  // Entry 0 is scene mesh 1, whose source has a false flag, so its colour is written. Floor's flag
  // is true, so the next entry holds the word "materials" in place of its colour.
  EXPECT_EQ(manifest["meshes"][0]["albedo"], json::array({1.0, 0.0, 0.0}));  // crate
  EXPECT_EQ(manifest["meshes"][1]["albedo"], "materials");                  // floor
  EXPECT_EQ(manifest["meshes"][0]["channels"], 3);
  // Neither the description nor the files have changed since the manifest was written, so it still
  // matches.
  EXPECT_TRUE(ManifestUpToDate(baked.scene, bake, baked.outputs));
  // Only the colour and material settings are reset; seed, samples, grey albedo and the files on
  // disk stay the same. The mismatch below can therefore come only from those settings.
  BakeDescription grey = bake;
  grey.channels = 1;
  grey.albedoColour.reset();
  grey.albedoColourByName.clear();
  grey.materials = grey.missingTexturesGrey = false;
  grey.meshAlbedoSource.clear();
  EXPECT_FALSE(ManifestUpToDate(baked.scene, grey, baked.outputs));
}

}  // namespace
}  // namespace vellordin

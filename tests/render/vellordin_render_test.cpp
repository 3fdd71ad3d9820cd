// End to end: the real vellordin-render on scenes baked by the real vellordin-bake, in fresh
// folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "../scene/gltf_builder.h"
#include "../scene/scratch_dir.h"
#include "cli/render_options.h"

namespace vellordin {
namespace {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program in dir with its output streams in files there.
RunResult RunProgram(const char* program, const std::vector<std::string>& args,
                     const testing::ScratchDir& dir) {
  const std::string outPath = dir.Path(".stdout");
  const std::string errPath = dir.Path(".stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.root().c_str()) != 0) {
      _exit(127);
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::ReadBytes(outPath),
          testing::ReadBytes(errPath)};
}

RunResult Render(const std::vector<std::string>& args, const testing::ScratchDir& dir) {
  return RunProgram(VELLORDIN_RENDER_PATH, args, dir);
}

// Two quads: a floor and a block's top face above it.
constexpr const char* kFloor =
    "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n";
constexpr const char* kLid =
    "v -0.3 -0.3 0.5\nv 0.3 -0.3 0.5\nv 0.3 0.3 0.5\nv -0.3 0.3 0.5\nvt 0 0\nvn 0 0 1\n"
    "f 1/1/1 2/1/1 3/1/1 4/1/1\n";

class VellordinRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("floor.obj", kFloor);
    dir_.Write("lid.obj", kLid);
    dir_.Write("pair.scene", "\"floor.obj\" \"floor\"\n\"lid.obj\" \"lid\"\n");
  }
  void Bake(std::vector<std::string> args) {
    args.insert(args.begin(), {"--quiet", "--seed", "1"});
    args.push_back("pair.scene");
    const RunResult run = RunProgram(VELLORDIN_BAKE_PATH, args, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  // The picture's size, or 0 x 0 when it cannot be read as a PNG file.
  std::pair<int, int> PngSize(const std::string& name) const {
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info(dir_.Path(name).c_str(), &width, &height, &channels) == 0) return {0, 0};
    return {width, height};
  }
  testing::ScratchDir dir_;
};

TEST_F(VellordinRenderTest, DrawsABakedSceneUnderEachKindOfLight) {
  Bake({});
  const std::vector<float> white(16 * 8 * 3, 2.0f);
  ASSERT_NE(stbi_write_hdr(dir_.Path("white.hdr").c_str(), 16, 8, 3, white.data()), 0);
  for (const std::string light : {"uniform", "sky", "sun", "grace-cathedral", "white.hdr"}) {
    const RunResult run = Render({"pair.scene", "-o", "out.png", "--light", light, "--size",
                                  "64x40", "--rotate", "30", "--view", "10,40"},
                                 dir_);
    EXPECT_EQ(run.exitCode, 0) << light << ": " << run.err;
    EXPECT_EQ(run.out, "Wrote out.png (64x40, light " + light + " turned 30 degrees).\n");
    EXPECT_EQ(PngSize("out.png"), std::make_pair(64, 40)) << light;
  }
}

// A unit cube as glTF, each face its own four vertices with the face's normal.
std::string CubeGlb() {
  testing::GltfFile file;
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<std::uint16_t> indices;
  for (int axis = 0; axis < 3; ++axis) {
    for (const float sign : {1.0f, -1.0f}) {
      const int u = (axis + 1) % 3;
      const int v = (axis + 2) % 3;
      const auto first = static_cast<std::uint16_t>(positions.size() / 3);
      for (const auto& [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        float corner[3];
        corner[axis] = sign;
        corner[u] = static_cast<float>(a);
        corner[v] = static_cast<float>(b) * sign;  // counter-clockwise seen from outside
        float normal[3] = {0.0f, 0.0f, 0.0f};
        normal[axis] = sign;
        positions.insert(positions.end(), corner, corner + 3);
        normals.insert(normals.end(), normal, normal + 3);
      }
      for (const int i : {0, 1, 2, 0, 2, 3})
        indices.push_back(static_cast<std::uint16_t>(first + i));
    }
  }
  file.Node({{"mesh", file.Mesh({file.Primitive(positions, normals, indices)}, "cube")}});
  return file.Glb();
}

// The red value of the picture's centre pixel.
int CentreRed(const std::string& path) {
  int width = 0;
  int height = 0;
  int channels = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
  if (pixels == nullptr) return -1;
  const int red = pixels[3 * ((height / 2) * width + width / 2)];
  stbi_image_free(pixels);
  return red;
}

// A glTF scene is y-up: under the sky its top (+y) is lit from above, brighter than the sides
// (+x and -z, seen from where a z-up scene's +x and +y sides would be); the camera's views
// follow the up axis too. --up z takes the scene as z-up again, from the option or the manifest,
// and the coefficients stay the same, bit for bit.
TEST_F(VellordinRenderTest, AGltfSceneIsLitFromItsUpAxis) {
  dir_.Write("cube.glb", CubeGlb());
  const RunResult bakeY = RunProgram(
      VELLORDIN_BAKE_PATH, {"--quiet", "--seed", "1", "--manifest", "y.json", "cube.glb"}, dir_);
  ASSERT_EQ(bakeY.exitCode, 0) << bakeY.err;
  const std::string coefficients = testing::ReadBytes(dir_.Path("cube.0.0.shc"));
  ASSERT_FALSE(coefficients.empty());
  const auto faceRed = [&](const char* view, std::vector<std::string> extra) {
    std::vector<std::string> args = {"cube.glb", "-o",    "face.png", "--light", "sky",
                                     "--size",   "33x33", "--view",   view,      "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = Render(args, dir_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return CentreRed(dir_.Path("face.png"));
  };
  const int top = faceRed("0,90", {});
  EXPECT_GT(top, faceRed("0,0", {}) + 10);
  EXPECT_GT(top, faceRed("90,0", {}) + 10);
  EXPECT_EQ(faceRed("0,90", {"--up", "y"}), top);
  EXPECT_EQ(faceRed("0,90", {"--manifest", "y.json"}), top);

  const RunResult bakeZ =
      RunProgram(VELLORDIN_BAKE_PATH,
                 {"--quiet", "--seed", "1", "--up", "z", "--manifest", "z.json", "cube.glb"}, dir_);
  ASSERT_EQ(bakeZ.exitCode, 0) << bakeZ.err;
  EXPECT_EQ(testing::ReadBytes(dir_.Path("cube.0.0.shc")), coefficients);
  const std::string manifest = testing::ReadBytes(dir_.Path("z.json"));
  EXPECT_NE(manifest.find("\"up\": \"z\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("--up z"), std::string::npos) << manifest;
  EXPECT_NE(testing::ReadBytes(dir_.Path("y.json")).find("\"up\": \"y\""), std::string::npos);
  // Taken as z-up, the cube's +y side (seen from azimuth 90) is lit like the others, not as a top.
  const int sideAsZ = faceRed("90,0", {"--manifest", "z.json"});
  EXPECT_EQ(faceRed("90,0", {"--up", "z"}), sideAsZ);
  EXPECT_LT(sideAsZ + 10, top);
}

// A scene of triangles baked with --faces any is read the same way, from the manifest or the
// option; read as quads it is the reader's error.
TEST_F(VellordinRenderTest, ReadsTheOBJFilesAsTheBakeDid) {
  dir_.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  dir_.Write("tri.scene", "\"tri.obj\" \"tri\"\n");
  const RunResult bake =
      RunProgram(VELLORDIN_BAKE_PATH,
                 {"--quiet", "--faces", "any", "--manifest", "tri.json", "tri.scene"}, dir_);
  ASSERT_EQ(bake.exitCode, 0) << bake.err;
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"--manifest", "tri.json"},
                                                std::vector<std::string>{"--faces", "any"}}) {
    std::vector<std::string> args = {"tri.scene", "-o", "tri.png", "--size", "16x16", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = Render(args, dir_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
  }
  const RunResult quads = Render({"tri.scene", "-o", "tri.png", "--quiet"}, dir_);
  EXPECT_EQ(quads.exitCode, 2);
  EXPECT_NE(quads.err.find("tri.obj:4"), std::string::npos) << quads.err;
}

TEST_F(VellordinRenderTest, TurntableWritesNumberedFramesWithTheLightGoingRound) {
  Bake({});
  const RunResult run = Render({"pair.scene", "-o", "spin.png", "--turntable", "4", "--size",
                                "32x24", "--light", "sun", "--quiet"},
                               dir_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  for (const char* frame : {"spin_000.png", "spin_001.png", "spin_002.png", "spin_003.png"}) {
    EXPECT_EQ(PngSize(frame), std::make_pair(32, 24)) << frame;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("spin.png")));
  EXPECT_NE(testing::ReadBytes(dir_.Path("spin_000.png")),
            testing::ReadBytes(dir_.Path("spin_002.png")));
  EXPECT_EQ(TurntableFramePath("a/b.c/out", 7, 1200), "a/b.c/out_0007.png");
}

// Every layout the baker writes reads back with the bake's manifest; without it a .npy file
// is read by its header, and both give the picture of the default bake.
TEST_F(VellordinRenderTest, ReadsOtherLayoutsThroughTheManifestOrTheNpyHeader) {
  Bake({});
  ASSERT_EQ(Render({"pair.scene", "-o", "default.png", "--size", "48x32"}, dir_).exitCode, 0);
  Bake({"--bands", "4", "--float32", "--format", "npy", "--manifest", "npy.json"});
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--manifest", "npy.json"}, std::vector<std::string>{}}) {
    std::filesystem::remove(dir_.Path("other.png"));
    std::vector<std::string> args = {"pair.scene", "-o", "other.png", "--size", "48x32"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = Render(args, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(testing::ReadBytes(dir_.Path("other.png")),
              testing::ReadBytes(dir_.Path("default.png")));
  }
  Bake({"--bands", "2", "--manifest", "two.json"});
  EXPECT_EQ(Render({"pair.scene", "-o", "two.png", "--manifest", "two.json"}, dir_).exitCode, 0);
}

TEST_F(VellordinRenderTest, BadInputEndsWithStatus2AndAMessageNamingTheFile) {
  Bake({});
  dir_.Write("floor.shc", std::string(1000, '\0'));
  dir_.Write("bad.json", "{\"options\": {\"bands\": 7}}");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // expected in standard error
  };
  const Case cases[] = {
      {{"pair.scene", "-o", "x.png"}, "floor.shc: holds 1000 bytes; 6 records need 768 bytes"},
      {{"pair.scene", "-o", "x.png", "--manifest", "bad.json"}, "bad.json: \"options\".\"bands\""},
      {{"pair.scene", "-o", "x.png", "--manifest", "none.json"}, "none.json: cannot read"},
      {{"missing.scene", "-o", "x.png"}, "missing.scene"},
      {{"pair.scene", "-o", "x.png", "--size", "0x10"}, "--size"},
      {{"pair.scene"}, "--output"},
  };
  for (const Case& test : cases) {
    const RunResult run = Render(test.args, dir_);
    EXPECT_EQ(run.exitCode, 2) << test.message;
    EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
  }
  std::filesystem::remove(dir_.Path("floor.shc"));
  const RunResult missing = Render({"pair.scene", "-o", "x.png"}, dir_);
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(
      missing.err.find("floor.shc: cannot read the coefficient file of floor.obj: No such file"),
      std::string::npos)
      << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("x.png")));
}

TEST_F(VellordinRenderTest, UnknownLightsAreUsageErrors) {
  Bake({});
  dir_.Write("fake.hdr", "not a picture");
  const std::pair<std::string, std::string> cases[] = {
      {"skyy", "--light skyy: not a preset or a .hdr file; the presets are uniform sky sun"},
      {"fake.hdr", "fake.hdr: is not a Radiance .hdr image"},
      {"gone.hdr", "gone.hdr: cannot read the light image: No such file"},
  };
  for (const auto& [light, message] : cases) {
    const RunResult run = Render({"pair.scene", "-o", "x.png", "--light", light}, dir_);
    EXPECT_EQ(run.exitCode, 2) << light;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

// The surfaces' reflectance is --surface-albedo, apart from the bake's bounce --albedo. The old
// name still works and says once that it is deprecated; giving both, or a value outside 0 to
// 1, is a usage error.
TEST_F(VellordinRenderTest, SurfaceAlbedoHasANameOfItsOwn) {
  Bake({});
  const std::vector<std::string> base = {"pair.scene", "--size", "32x24", "--quiet"};
  auto render = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.push_back("-o");
    args.push_back(out);
    args.insert(args.end(), extra.begin(), extra.end());
    return Render(args, dir_);
  };
  const RunResult bright = render("default.png", {});
  ASSERT_EQ(bright.exitCode, 0) << bright.err;
  const RunResult dim = render("surface.png", {"--surface-albedo", "0.3"});
  ASSERT_EQ(dim.exitCode, 0) << dim.err;
  EXPECT_EQ(dim.err, "");
  EXPECT_NE(testing::ReadBytes(dir_.Path("surface.png")),
            testing::ReadBytes(dir_.Path("default.png")));
  const RunResult old = render("old.png", {"--albedo", "0.3"});
  ASSERT_EQ(old.exitCode, 0) << old.err;
  EXPECT_EQ(old.err,
            "vellordin-render: warning: --albedo is deprecated: use --surface-albedo (the "
            "receiving surfaces' reflectance, not the bake's bounce albedo)\n");
  EXPECT_EQ(testing::ReadBytes(dir_.Path("old.png")), testing::ReadBytes(dir_.Path("surface.png")));
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--surface-albedo", "0.3", "--albedo", "0.3"},
        std::vector<std::string>{"--surface-albedo", "1.5"}}) {
    const RunResult run = render("wrong.png", wrong);
    EXPECT_EQ(run.exitCode, 2) << wrong[0] << " " << wrong[1];
  }
}

// A mesh baked per texel and drawn with --texels --materials takes its base colour texture's
// colour (red here), as drawn from its records; without --materials, the grey surface albedo.
TEST_F(VellordinRenderTest, TexelsAreDrawnInTheMaterialsColour) {
  dir_.Write("tile.obj",
             "mtllib tile.mtl\nusemtl red\n"
             "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n");
  dir_.Write("tile.mtl", "newmtl red\nKd 1 1 1\nmap_Kd red.png\n");
  const unsigned char red[4 * 3] = {230, 20, 20, 230, 20, 20, 230, 20, 20, 230, 20, 20};
  ASSERT_NE(stbi_write_png(dir_.Path("red.png").c_str(), 2, 2, 3, red, 6), 0);
  dir_.Write("tile.scene", "\"tile.obj\" \"tile\"\n");
  const RunResult bake = RunProgram(
      VELLORDIN_BAKE_PATH, {"--quiet", "--seed", "1", "--texels", "8x8", "tile.scene"}, dir_);
  ASSERT_EQ(bake.exitCode, 0) << bake.err;
  ASSERT_TRUE(std::filesystem::exists(dir_.Path("tile.texels.exr")));
  const auto centre = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"tile.scene", "-o", "tile.png", "--size", "33x33",
                                     "--view",     "0,90", "--light", "sky", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = Render(args, dir_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* pixels = stbi_load(dir_.Path("tile.png").c_str(), &width, &height, &channels, 3);
    std::array<int, 3> rgb{-1, -1, -1};
    if (pixels == nullptr) return rgb;
    for (int c = 0; c < 3; ++c) rgb[c] = pixels[3 * ((height / 2) * width + width / 2) + c];
    stbi_image_free(pixels);
    return rgb;
  };
  const std::array<int, 3> records = centre({"--materials"});
  const std::array<int, 3> texels = centre({"--materials", "--texels"});
  const std::array<int, 3> greyRecords = centre({});
  const std::array<int, 3> greyTexels = centre({"--texels"});
  EXPECT_GT(texels[0], texels[1] + 60);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(texels[c], records[c], 2) << "channel " << c;
    EXPECT_NEAR(greyTexels[c], greyRecords[c], 2) << "channel " << c;
  }
  EXPECT_LT(greyTexels[0], greyTexels[1] + 20);
}

// A y-up floor (x and z over [-1, 1]) with a lid above one corner, whose two sets of texture
// coordinates mirror each other across u = 1/2: a texture baked over one set and read over the
// other shows the lid's shadow in the wrong corner.
std::string MirroredUvGlb() {
  testing::GltfFile file;
  nlohmann::json primitives = nlohmann::json::array();
  for (const auto& [low, high, y] : {std::tuple{-1.0f, 1.0f, 0.0f}, {0.1f, 0.7f, 0.4f}}) {
    // Counter-clockwise seen from above (+y).
    const std::vector<float> positions = {low, y, low, low, y, high, high, y, high, high, y, low};
    std::vector<float> uv0;
    std::vector<float> uv1;
    for (std::size_t corner = 0; corner < 4; ++corner) {
      const float u = (positions[3 * corner] + 1.0f) / 2.0f;
      const float v = (positions[3 * corner + 2] + 1.0f) / 2.0f;
      uv0.insert(uv0.end(), {u, v});
      uv1.insert(uv1.end(), {1.0f - u, v});
    }
    nlohmann::json primitive =
        file.Primitive(positions, {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    primitive["attributes"]["TEXCOORD_0"] = file.Accessor(uv0, 5126, "VEC2", 2);
    primitive["attributes"]["TEXCOORD_1"] = file.Accessor(uv1, 5126, "VEC2", 2);
    primitives.push_back(std::move(primitive));
  }
  file.Node({{"mesh", file.Mesh(std::move(primitives), "floor")}});
  return file.Glb();
}

// --uv picks the texture coordinates the renderer reads the textures over: the set the bake
// laid its texels out over draws the picture that --texels draws by itself (from the manifest,
// or the baker's default: the second set), and the other set draws a different one.
TEST_F(VellordinRenderTest, TexelsAreReadOverTheUvSetTheyWereBakedOver) {
  dir_.Write("mirrored.glb", MirroredUvGlb());
  struct Case {
    std::vector<std::string> bakeArgs;
    std::vector<std::string> renderArgs;
    const char* bakedSet;
    const char* otherSet;
  };
  const Case cases[] = {
      {{}, {}, "1", "0"},
      {{"--uv", "0", "--manifest", "uv0.json"}, {"--manifest", "uv0.json"}, "0", "1"},
      {{"--uv", "1", "--manifest", "uv1.json"}, {"--manifest", "uv1.json"}, "1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bakedSet + std::string(" ") + std::to_string(c.bakeArgs.size()));
    std::vector<std::string> bakeArgs = {"--quiet",   "--seed", "1",        "--shadowed",
                                         "--samples", "400",    "--texels", "16x16"};
    bakeArgs.insert(bakeArgs.end(), c.bakeArgs.begin(), c.bakeArgs.end());
    bakeArgs.push_back("mirrored.glb");
    const RunResult bake = RunProgram(VELLORDIN_BAKE_PATH, bakeArgs, dir_);
    ASSERT_EQ(bake.exitCode, 0) << bake.err;
    const auto draw = [&](const std::string& out, std::vector<std::string> uv) {
      std::vector<std::string> args = {"mirrored.glb", "-o",   out,        "--size", "40x40",
                                       "--view",       "0,90", "--texels", "--quiet"};
      args.insert(args.end(), c.renderArgs.begin(), c.renderArgs.end());
      args.insert(args.end(), uv.begin(), uv.end());
      const RunResult run = Render(args, dir_);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      const std::string picture = testing::ReadBytes(dir_.Path(out));
      EXPECT_FALSE(picture.empty()) << out;
      return picture;
    };
    const std::string byDefault = draw("default.png", {});
    EXPECT_EQ(draw("baked.png", {"--uv", c.bakedSet}), byDefault);
    EXPECT_NE(draw("other.png", {"--uv", c.otherSet}), byDefault);
  }
}

// Textures left by an earlier bake are not drawn: a folder baked twice draws what a fresh
// folder baked only the second time draws. With a manifest each mesh's texture (or none) is the
// one it records; without one, the texture of the kind the current coefficient files are.
TEST_F(VellordinRenderTest, TexelsComeFromTheLastBakeOnly) {
  constexpr const char* kTile =
      "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n";
  constexpr const char* kCap =
      "v -0.3 -0.3 0.5\nv 0.3 -0.3 0.5\nv 0.3 0.3 0.5\nv -0.3 0.3 0.5\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n";
  struct Case {
    const char* what;
    std::vector<std::string> earlier;
    std::vector<std::string> last;
    std::vector<std::string> render;
  };
  const Case cases[] = {
      {"npy after exr, no manifest",
       {"--bands", "1", "--texels", "8x8"},
       {"--shadowed", "--texels", "8x8", "--format", "npy"},
       {}},
      {"no texels after exr, no manifest", {"--texels", "8x8"}, {"--format", "npy"}, {}},
      {"texels for one mesh after both, manifest",
       {"--bands", "1", "--texels", "8x8", "--manifest", "bake.json"},
       {"--shadowed", "--texels", "tile=8x8", "--manifest", "bake.json"},
       {"--manifest", "bake.json"}},
      {"npy texels for one mesh after exr for both, manifest",
       {"--bands", "1", "--texels", "8x8", "--manifest", "bake.json"},
       {"--shadowed", "--texels", "cap=8x8", "--format", "npy", "--manifest", "bake.json"},
       {"--manifest", "bake.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir twice;
    testing::ScratchDir once;
    const auto draw = [&](const testing::ScratchDir& dir,
                          const std::vector<std::vector<std::string>>& bakes) {
      dir.Write("tile.obj", kTile);
      dir.Write("cap.obj", kCap);
      dir.Write("uv.scene", "\"tile.obj\" \"tile\"\n\"cap.obj\" \"cap\"\n");
      for (std::vector<std::string> args : bakes) {
        args.insert(args.begin(), {"--quiet", "--seed", "1", "--samples", "400"});
        args.push_back("uv.scene");
        const RunResult bake = RunProgram(VELLORDIN_BAKE_PATH, args, dir);
        EXPECT_EQ(bake.exitCode, 0) << bake.err;
      }
      std::vector<std::string> args = {"uv.scene", "-o",     "out.png", "--size", "40x40",
                                       "--view",   "20,60", "--texels", "--quiet"};
      args.insert(args.end(), c.render.begin(), c.render.end());
      const RunResult run = Render(args, dir);
      return std::pair(run.exitCode, testing::ReadBytes(dir.Path("out.png")));
    };
    const auto expected = draw(once, {c.last});
    const auto drawn = draw(twice, {c.earlier, c.last});
    EXPECT_EQ(drawn.first, expected.first);
    EXPECT_TRUE(drawn.second == expected.second) << "the pictures differ";
  }
}

// More threads than the pool may start is a usage error that says the limit, before anything
// is read or drawn.
TEST_F(VellordinRenderTest, TooManyThreadsIsAUsageError) {
  for (const char* threads : {"1025", "4294967295"}) {
    const RunResult run = Render({"pair.scene", "-o", "x.png", "--threads", threads}, dir_);
    EXPECT_EQ(run.exitCode, 2) << threads;
    EXPECT_NE(run.err.find("--threads"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1024"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace vellordin

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scene/surface_albedo.h"

#include "engine/sample_set.h"
#include "output/coefficient_formats.h"
#include "scene/mesh.h"
#include "scene/texel_layout.h"
#include "scene/up_axis.h"

namespace vellordin {

struct BakeOptions {
  bool shadowed = false;              // occlusion between meshes; fast mode otherwise
  bool selfShadow = false;            // every mesh blocks, its own records' rays included
  std::optional<std::uint32_t> seed;  // none: seed the jitter from the clock
  unsigned threads = 0;               // 0 = every hardware thread
  std::uint64_t memoryBudget = 0;     // bytes the bake may plan for; 0 = a share of memory
  bool quiet = false;                 // no log lines and no progress bar
  bool progressJson = false;          // --progress=json: JSON lines on stderr instead of the bar
  OutputOptions output;               // bands, precision and format of the files
  int samples = kDefaultSamples;      // k x k directions per record
  std::string gltfPath;               // empty: no glTF file
  std::string manifestPath;           // empty: no manifest
  FaceRule faces = FaceRule::kQuads;  // which OBJ faces are read
  std::optional<UpAxis> up;           // none: DefaultUpAxis of the scene file
  int bounces = 0;                    // interreflection passes after the direct one
  double albedo = 0.5;                // of every mesh, unless named in albedoByName
  std::vector<std::pair<std::string, double>> albedoByName;
  // --albedo R,G,B and NAME=R,G,B with unequal channels (ComputeOptions has the same fields);
  // equal ones are the number.
  std::optional<Rgb> albedoColour;
  std::vector<std::pair<std::string, Rgb>> albedoColourByName;
  bool materials = false;            // --materials: each mesh's materials give its albedo
  bool missingTexturesGrey = false;  // --missing-textures=grey
  // --texels WxH: a texture of transfer per mesh as well (0: none); --half: half floats.
  std::uint32_t texelWidth = 0;
  std::uint32_t texelHeight = 0;
  // --texels NAME=WxH: a texture of that size for the meshes of that name.
  std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> texelsByName;
  int texelUvSet = -1;  // --uv N (0 or 1); -1: the second set where a mesh has one
  bool texelHalf = false;
  std::uint32_t texelDilation = kEveryRing;  // --dilation N: rings past the baked texels
  std::string sceneFile;
  // A bake spread over processes: this process's share of one pass (shard of shards, 0-based),
  // or the shard files of one pass to merge.
  std::optional<std::uint32_t> shard;
  std::uint32_t shards = 0;
  int pass = 0;              // with a shard: 0 the direct pass, b bounce b
  std::string previousFile;  // with a shard of pass b > 0: the merge of pass b - 1
  std::string shardOut;      // with a shard: where it goes
  std::vector<std::string> mergeFiles;
  std::string passOut;  // with a merge before the last pass: where the merged pass goes
  // Which of the settings a shard header also holds the command line gave: a merge takes the
  // others from the header of its first shard file and checks these against it.
  struct Given {
    bool mode = false;  // --shadowed or --self-shadow
    bool seed = false;
    bool samples = false;
    bool bands = false;
    bool bounces = false;
    bool albedo = false;
    bool faces = false;
    bool texels = false;  // --texels or --uv
  } given;
};

// A --shard value "K/N" as (K - 1, N), for 1 <= K <= N <= kMaxShards (output/shard_file.h:
// the most a merge reads); nothing when it is not one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseShard(const std::string& text);

struct ParsedCommandLine {
  std::optional<BakeOptions> options;  // none: the program ends with exitCode
  int exitCode = 0;
};

// An --albedo value: "A" (an empty name: every mesh) or "NAME=A", A from 0 to 1; nothing when
// it is neither.
std::optional<std::pair<std::string, double>> ParseAlbedo(const std::string& text);
// The same that also takes "R,G,B" and "NAME=R,G,B", each channel from 0 to 1; "A" gives A in
// all three.
std::optional<std::pair<std::string, Rgb>> ParseAlbedoColour(const std::string& text);

// Parses the command line. --help and --version print to standard output and end with 0;
// a usage error is explained on standard error and ends with kExitBadInput.
ParsedCommandLine ParseBakeOptions(int argc, const char* const* argv);

}  // namespace vellordin

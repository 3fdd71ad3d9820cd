#pragma once

// Shard files: the share of one pass that one process of a bake spread over processes computed
// (`vellordin-bake --shard K/N`), and the merged pass that the next round of shards reads.
//
// Layout: the 8 bytes "VLDSHARD", a little-endian uint64 n, n bytes of JSON (the header), then
// the records. The header holds "settings" (everything the coefficients depend on, which every
// file of one bake must agree on: version, mode, seed, samples, bands, bounces, the albedo of
// each mesh, the face rule, the scene's fingerprint and its record count per mesh), "pass"
// (0: the direct pass, b: bounce b), "shard" and "shards" (K - 1 and N; a merged pass has
// shards 0), and "records". Each record is its mesh and record index as little-endian uint32s,
// then its value in this pass and, from pass 1 on, the sum of the passes so far, each as 16
// little-endian doubles. With bounces, "masks" entries follow the records: a mesh and record
// index, then a bit per sample (samples / 8 bytes, rounded up) saying which samples something
// blocked in the direct pass, for the records that lead a group of identical records. A reader
// rejects anything else, with the file and the reason.
//
// A bake whose albedo is a colour or comes from the materials adds "channels" (1 or 3),
// "colour" (by mesh: its linear [r, g, b], or "materials" where its surface gives it),
// "materials" (SHA-256 of the files the load read besides the meshes', with materials on; ""
// without) and "missing-textures" ("grey" or "error") to the settings; a grey bake's header has none of them. With 3 channels a record of a bounce
// pass holds, after its indices, the three channels' values of this pass, then their sums so
// far, then the direct pass (which the channels share), each 16 doubles; a direct-pass record
// is the grey one.
//
// A texel bake adds "texels" to the settings: the options as given ("size" [W, H], 0 x 0 without
// a plain --texels; "names" [[NAME, [W, H]], ...]; "uv" -1, 0 or 1), by scene mesh what it was
// laid out with ("meshes": null, or [W, H, UV set, records]) and "fingerprint", the SHA-256 of
// every texel's point. The texels are records of meshes of surface points that follow the scene's
// meshes, one for each mesh with records in "meshes", in mesh order (engine/texel_bake.h): their
// records are shared out and stored like any other.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/atomic_file.h"
#include "scene/coefficients.h"
#include "scene/scene.h"
#include "scene/surface_albedo.h"
#include "scene/texel_layout.h"

namespace vellordin {

// What the texels of a texel bake were baked with.
struct ShardTexels {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  Size size{0, 0};                                   // --texels WxH; 0 x 0: none
  std::vector<std::pair<std::string, Size>> byName;  // --texels NAME=WxH, as given
  int uvSet = -1;                                    // --uv; -1: the second set where there is one
  // --dilation: a bounce pass reads the textures dilated as the written ones are.
  std::uint32_t rings = kEveryRing;
  struct MeshTexels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int uvSet = 0;
    std::uint32_t records = 0;  // of its mesh of surface points; 0: it has none
  };
  std::vector<std::optional<MeshTexels>> meshes;  // by scene mesh; nothing: baked per vertex
  std::string fingerprint;                        // TexelFingerprint
};

// The texel options of texels as a command line gives them, e.g. "--texels 8x8 --texels
// wall=4x4 --uv 0"; "no texels" for none.
std::string TexelOptionsText(const std::optional<ShardTexels>& texels);

// SHA-256 (lowercase hex) of the texels' points as the projection sees them: per layout its size
// and UV set, then every point's texel, position, normal, size and inward direction.
std::string TexelFingerprint(const std::vector<TexelLayout>& layouts);

// What the coefficients of a bake depend on besides its geometry. Shards that agree on all of
// it, and on the fingerprint, compute parts of one and the same bake.
struct ShardSettings {
  std::string version;
  std::string mode;  // "fast", "shadowed" or "self-shadowed"
  std::uint32_t seed = 0;
  int samples = 0;
  int bands = 0;
  int bounces = 0;
  std::vector<double> albedo;  // by mesh; empty without bounces
  // Written only when coloured: a colour albedo or the materials' colours were asked for.
  bool coloured = false;
  int channels = 1;                      // 3 when some mesh reflects a colour into a bounce
  std::vector<std::optional<Rgb>> colour;  // by mesh; nothing where its materials give it
  std::string materials;                 // MaterialFingerprint with materials on, else empty
  bool missingTexturesGrey = false;      // with materials: a missing texture counts as grey
  std::string faces;
  std::string fingerprint;             // SceneFingerprint
  std::vector<std::uint32_t> records;  // by mesh
  std::optional<ShardTexels> texels;   // a texel bake's; nothing without texels
};

// The record count of every mesh a shard file's records may name: the scene's meshes, then
// the meshes of surface points of a texel bake.
std::vector<std::uint32_t> RecordsByMesh(const ShardSettings& settings);

struct ShardRecord {
  std::uint32_t mesh = 0;
  std::uint32_t record = 0;
  TransferCoefficients pass{};
  TransferCoefficients sum{};  // the passes up to this one; equals pass in pass 0
  // A bounce pass of a bake of 3 channels: channel c's value of this pass at c, its sum so far
  // at 3 + c; sum then holds the direct pass and pass is unused. Empty otherwise.
  std::vector<TransferCoefficients> channels;
};

struct ShardMask {
  std::uint32_t mesh = 0;
  std::uint32_t record = 0;
  std::vector<std::uint8_t> bits;
};

// The most shards one pass may be spread over. A merge keeps a slot per shard, so a reader
// refuses a header that claims more before anything is sized by it.
inline constexpr std::uint32_t kMaxShards = std::uint32_t{1} << 20;

struct ShardFile {
  ShardSettings settings;
  int pass = 0;
  std::uint32_t shard = 0;   // 0-based
  std::uint32_t shards = 0;  // 0: a merged pass, holding every record
  std::vector<ShardRecord> records;
  std::vector<ShardMask> masks;  // each of (settings.samples + 7) / 8 bytes
};

// Where a bake spread over processes puts its files by default, beside the scene file:
// "<sceneFile>.pass-<pass>.shard-<shard + 1>-of-<shards>" for a shard (shard counted from 0),
// "<sceneFile>.pass-<pass>.merged" for a merged pass.
std::string ShardFilePath(const std::string& sceneFile, int pass, std::uint32_t shard,
                          std::uint32_t shards);
std::string MergedPassPath(const std::string& sceneFile, int pass);

// SHA-256 (lowercase hex) of the scene's geometry as the projection sees it: per mesh its
// record count and every record's position and normal bits.
std::string SceneFingerprint(const Scene& scene);

// SHA-256 (lowercase hex) of the contents of the files the scene's load read besides its mesh
// files (material libraries, textures, glTF buffers), in the order read: what a bake from the
// materials' colours depends on besides the geometry. Throws InputError naming a file that
// cannot be read.
std::string MaterialFingerprint(const Scene& scene);

// The settings of file that differ from expected, as a reason that reads on from the file's
// name, e.g. "was baked with seed 7, this bake uses 1", or nothing when they agree.
std::optional<std::string> SettingsMismatch(const ShardSettings& expected,
                                            const ShardSettings& found);

// Written atomically, like the coefficient files.
std::optional<WriteFailure> WriteShardFile(const std::string& path, const ShardFile& file);

// Throws InputError naming path (line 0) when the file cannot be read or is not a whole,
// well-formed shard file.
ShardFile ReadShardFile(const std::string& path);

// The settings in the header of the shard file at path, read without its records: what a
// merge takes the bake's options from. Throws InputError naming path (line 0) when the file is
// not a regular file that starts with a well-formed shard header.
ShardSettings ReadShardSettings(const std::string& path);
// The same from the file's bytes; path names it in errors.
ShardFile ParseShardFile(std::string_view bytes, const std::string& path);

}  // namespace vellordin

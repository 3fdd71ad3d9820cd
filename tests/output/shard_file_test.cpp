// Shard files as the merge reads them: what was written comes back, and anything that is not a
// whole shard file of this program is refused with the file and the reason.
#include "output/shard_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "../scene/scratch_dir.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

ShardFile SmallShard(std::uint32_t shard, std::uint32_t shards) {
  ShardFile file;
  file.settings.version = "1.0";
  file.settings.mode = "shadowed";
  file.settings.seed = 7;
  file.settings.samples = 100;
  file.settings.bands = 4;
  file.settings.faces = "quads";
  file.settings.fingerprint = "abc";
  file.settings.records = {3};
  file.shard = shard;
  file.shards = shards;
  ShardRecord record;
  record.mesh = 0;
  record.record = 2;
  record.pass[0] = 0.5;
  record.sum = record.pass;
  file.records.push_back(record);
  return file;
}

// The reason ReadShardFile gives for path, or "read" when it reads it.
std::string RefusalOf(const std::string& path) {
  try {
    ReadShardFile(path);
    return "read";
  } catch (const InputError& error) {
    EXPECT_EQ(error.file(), path);
    return error.reason();
  }
}

// A coloured bounce pass holds each channel's pass and sum and the shared direct pass; a grey
// file's header says nothing of channels, as before there were any.
TEST(ShardFileTest, ColouredRecordsReadBackAndGreyHeadersNameNoChannels) {
  const testing::ScratchDir dir;
  const std::string grey = dir.Path("grey");
  ASSERT_FALSE(WriteShardFile(grey, SmallShard(0, 1)).has_value());
  EXPECT_EQ(ReadWholeFile(grey).bytes.View().find("channels"), std::string_view::npos);

  ShardFile file = SmallShard(0, 1);
  file.settings.bounces = 1;
  file.settings.coloured = true;
  file.settings.channels = 3;
  file.settings.colour = {Rgb{0.9, 0.5, 0.1}};
  file.pass = 1;
  file.records[0].sum[0] = 0.25;
  file.records[0].channels.resize(6);
  for (int i = 0; i < 6; ++i) file.records[0].channels[i][1] = i + 1.0;
  const std::string path = dir.Path("coloured");
  ASSERT_FALSE(WriteShardFile(path, file).has_value());
  const ShardFile read = ReadShardFile(path);
  EXPECT_FALSE(SettingsMismatch(file.settings, read.settings).has_value());
  EXPECT_TRUE(SettingsMismatch(SmallShard(0, 1).settings, read.settings).has_value());
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].sum[0], 0.25);
  ASSERT_EQ(read.records[0].channels.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read.records[0].channels[i][1], i + 1.0);
}

// A texel bake's header says which texel options and layouts the shard was baked with; the
// texels' records follow the scene's meshes, as a mesh of surface points per mesh with texels.
TEST(ShardFileTest, TexelSettingsReadBackAndNameTheirRecords) {
  const testing::ScratchDir dir;
  ShardFile file = SmallShard(0, 2);
  ShardTexels texels;
  texels.size = {8, 4};
  texels.byName = {{"wall", {2, 2}}};
  texels.uvSet = 0;
  texels.meshes = {ShardTexels::MeshTexels{8, 4, 0, 33}};
  texels.fingerprint = "def";
  file.settings.texels = texels;
  ShardRecord texel;
  texel.mesh = 1;  // the first mesh of texels, after the scene's one mesh
  texel.record = 32;
  file.records.push_back(texel);
  const std::string path = dir.Path("texels");
  ASSERT_FALSE(WriteShardFile(path, file).has_value());
  const ShardFile read = ReadShardFile(path);
  EXPECT_FALSE(SettingsMismatch(file.settings, read.settings).has_value());
  EXPECT_EQ(RecordsByMesh(read.settings), (std::vector<std::uint32_t>{3, 33}));
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[1].mesh, 1u);

  const struct {
    const char* what;
    void (*change)(ShardSettings&);
    const char* mismatch;
  } cases[] = {
      {"none", [](ShardSettings& s) { s.texels.reset(); },
       "was baked with texel options --texels 8x4 --texels wall=2x2 --uv 0, this bake with none"},
      {"another size", [](ShardSettings& s) { s.texels->byName[0].second = {4, 4}; },
       "was baked with texel options --texels 8x4 --texels wall=2x2 --uv 0, this bake uses "
       "--texels 8x4 --texels wall=4x4 --uv 0"},
      {"another layout", [](ShardSettings& s) { s.texels->fingerprint = "xyz"; },
       "was baked with other texels (its texel layout differs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShardSettings expected = file.settings;
    c.change(expected);
    const auto mismatch = SettingsMismatch(expected, read.settings);
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_NE(mismatch->find(c.mismatch), std::string::npos) << *mismatch;
  }
  // A texel record past its mesh of points is refused like any record the scene lacks.
  file.records[1].record = 33;
  ASSERT_FALSE(WriteShardFile(path, file).has_value());
  EXPECT_NE(RefusalOf(path).find("holds record 33 of mesh 1, which its scene does not have"),
            std::string::npos);
}

TEST(ShardFileTest, WhatIsWrittenReadsBack) {
  const testing::ScratchDir dir;
  const std::string path = dir.Path("scene.pass-0.shard-2-of-3");
  ASSERT_FALSE(WriteShardFile(path, SmallShard(1, 3)).has_value());
  const ShardFile read = ReadShardFile(path);
  EXPECT_EQ(read.shard, 1u);
  EXPECT_EQ(read.shards, 3u);
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].record, 2u);
  EXPECT_EQ(read.records[0].pass[0], 0.5);
}

TEST(ShardFileTest, DefaultNamesSayThePassAndTheShard) {
  EXPECT_EQ(ShardFilePath("a/ship.scene", 0, 0, 3), "a/ship.scene.pass-0.shard-1-of-3");
  EXPECT_EQ(ShardFilePath("ship.gltf", 2, 9, 10), "ship.gltf.pass-2.shard-10-of-10");
  EXPECT_EQ(MergedPassPath("a/ship.scene", 1), "a/ship.scene.pass-1.merged");
}

// Only regular files are read, through the reader every other input uses: a FIFO would block
// the merge and a device never ends. A read error is that error, not a file of the wrong kind.
TEST(ShardFileTest, WhatIsNoRegularFileOrCannotBeReadIsSaidSo) {
  const testing::ScratchDir dir;
  const std::string fifo = dir.Path("scene.pass-0.shard-1-of-2");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.root(), "cannot read the shard file: is a folder"},
      {"/dev/zero", "cannot read the shard file: is not a regular file (a device, FIFO or socket)"},
      {fifo, "cannot read the shard file: is not a regular file (a device, FIFO or socket)"},
      // A regular file whose first read fails (EIO: address 0 is never mapped).
      {"/proc/self/mem", "cannot read the shard file: " + SystemErrorText(EIO)},
      {dir.Path("missing"), "cannot read the shard file: " + SystemErrorText(ENOENT)},
  };
  for (const Case& test : cases) EXPECT_EQ(RefusalOf(test.path), test.reason) << test.path;
}

// The merge keeps one slot per shard: a header's shard count is bounded before anything is
// sized by it, so that a few bytes cannot ask for a table of four billion entries.
TEST(ShardFileTest, AShardCountPastTheBoundIsRefused) {
  const testing::ScratchDir dir;
  const std::string path = dir.Path("scene.pass-0.shard-1-of-many");
  for (const std::uint32_t shards : {kMaxShards + 1, std::uint32_t{4'000'000'000}}) {
    ASSERT_FALSE(WriteShardFile(path, SmallShard(0, shards)).has_value());
    EXPECT_EQ(RefusalOf(path), "is one of " + std::to_string(shards) +
                                   " shards; a bake is spread over at most " +
                                   std::to_string(kMaxShards))
        << shards;
  }
  ASSERT_FALSE(WriteShardFile(path, SmallShard(0, kMaxShards)).has_value());
  EXPECT_EQ(RefusalOf(path), "read");
}

}  // namespace
}  // namespace vellordin

/*
 * Checks that transfer coefficients written by the baker's own output code come back intact
 * through ReadSceneTransfer, ReadTransferFile and ReadTexelFile, and that unusable files raise an
 * InputError. A typical test numbers a mesh's coefficients, writes them to a scratch directory,
 * overwrites the mesh in memory, reads the file back into the same mesh and compares it with a
 * copy taken beforehand. Reads are made both with a TransferLayout, standing for the manifest, and
 * with std::nullopt, where the layout must come from the file itself. The error cases compare the
 * file named and part of the reason, so rewording a message means changing the text expected here.
 */
#include "render/transfer_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../scene/scratch_dir.h"
#include "output/coefficient_formats.h"
#include "output/texel_files.h"
#include "render/texel_transfer.h"
#include "scene/coefficient_file.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

// A mesh of `records` records whose coefficients are distinct values that floats hold exactly.
std::unique_ptr<Mesh> NumberedMesh(const std::string& objPath, std::size_t records,
                                   double offset = 0.0) {
  auto mesh = std::make_unique<Mesh>();
  mesh->sourcePath = objPath;
  mesh->coefficientPath = CoefficientPathFor(objPath);
  mesh->vertices.resize(records);
  for (std::size_t i = 0; i < records; ++i) {
    for (int k = 0; k < kCoefficientCount; ++k) {
      // Steps of 16 keep the records' ranges apart, so a swapped record or a shifted value shows
      // up: record 2, value 3 holds 32 + 3 + 0.25 = 35.25. The quarter is exact in binary, so even
      // the last of 2400 records, at most 38399.25, survives a trip through float unchanged.
      mesh->vertices[i].coefficients[k] = offset + static_cast<double>(i) * 16 + k + 0.25;
    }
  }
  return mesh;
}

// Overwrites the coefficients with -1, which NumberedMesh never produces with the offsets used
// here. Without this before a read, values left in memory could pass for values read, and a reader
// that left the dropped bands untouched would go unnoticed, since ExpectRead wants 0 there.
void ClearCoefficients(Mesh& mesh) {
  for (Vertex& vertex : mesh.vertices) vertex.coefficients.fill(-1.0);
}

// The first bands^2 values come back, the rest are 0.
void ExpectRead(const Mesh& read, const Mesh& written, int bands) {
  // The comparison is exact, with no tolerance, and `written` must have at least as many records
  // as `read`. A failed ASSERT here leaves only this helper, so the calling test carries on.
  for (std::size_t i = 0; i < read.vertices.size(); ++i) {
    for (int k = 0; k < kCoefficientCount; ++k) {
      const double expected = k < bands * bands ? written.vertices[i].coefficients[k] : 0.0;
      ASSERT_EQ(read.vertices[i].coefficients[k], expected) << "record " << i << " value " << k;
    }
  }
}

TEST(TransferFilesTest, ReadsEveryLayoutTheBakerWrites) {
  for (const CoefficientFormat format : {CoefficientFormat::kShc, CoefficientFormat::kNpy}) {
    for (int bands = 1; bands <= kBandCount; ++bands) {
      for (const bool float32 : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(format) << " bands "
                                          << bands << " float32 " << float32);
        // Each combination gets its own directory, because a file left over in the other format
        // would compete in the read without a manifest.
        const testing::ScratchDir dir;
        Scene scene;
        scene.meshes.push_back(NumberedMesh(dir.Path("part.obj"), 12));
        // A deep copy of the mesh, needed because the scene's own mesh is cleared and read into
        // below.
        const Mesh written = *scene.meshes[0];
        const OutputOptions output{bands, float32, format};
        // WriteOutput returns an optional that holds a value only on failure.
        ASSERT_FALSE(WriteOutput(written, output).has_value());

        // As the manifest describes it.
        const TransferLayout layout{
            bands, float32,
            format == CoefficientFormat::kNpy ? TransferFormat::kNpy : TransferFormat::kShc};
        ClearCoefficients(*scene.meshes[0]);
        ReadSceneTransfer(scene, layout);
        ExpectRead(*scene.meshes[0], written, bands);

        // Without a manifest: a .npy file by its header, a .shc file only in the default layout.
        ClearCoefficients(*scene.meshes[0]);
        // A .shc file is judged by its size alone. Twelve records in the default layout take 12 *
        // 16 * 8 = 1536 bytes; with 2 bands of floats they take 12 * 4 * 4 = 192, which must be
        // refused, with the matching options named in the error.
        const bool inferable = format == CoefficientFormat::kNpy || (bands == 4 && !float32);
        if (inferable) {
          ReadSceneTransfer(scene, std::nullopt);
          ExpectRead(*scene.meshes[0], written, bands);
        } else {
          try {
            ReadSceneTransfer(scene, std::nullopt);
            // Reached only if the read did not throw; without it a reader that accepts the file
            // would pass silently.
            ADD_FAILURE() << "read without its manifest";
          } catch (const InputError& error) {
            EXPECT_EQ(error.file(), dir.Path("part.shc"));
            EXPECT_NE(error.reason().find("it matches a bake with --bands " +
                                          std::to_string(bands) + (float32 ? " --float32" : "")),
                      std::string::npos)
                << error.reason();
          }
        }
      }
    }
  }
}

// A coloured bake's files: each record's three channels come back into Mesh::channels, and
// each record's one transfer is their mean. The .npy header says the channels; a .shc file
// needs the manifest's word.
TEST(TransferFilesTest, ReadsColouredFilesIntoTheMeshChannels) {
  for (const CoefficientFormat format : {CoefficientFormat::kShc, CoefficientFormat::kNpy}) {
    for (const int bands : {2, 4}) {
      for (const bool float32 : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(format) << " bands "
                                          << bands << " float32 " << float32);
        const testing::ScratchDir dir;
        Scene scene;
        scene.meshes.push_back(NumberedMesh(dir.Path("part.obj"), 6));
        Mesh& mesh = *scene.meshes[0];
        for (const Vertex& vertex : mesh.vertices) {
          // The offsets average to 3000, which equals none of them, so a reader that took one
          // channel, or the middle one, as the record's single transfer would fail the check
          // below.
          for (const double offset : {1000.0, 2000.0, 6000.0}) {
            TransferCoefficients channel = vertex.coefficients;
            for (double& value : channel) value += offset;
            // Channels are stored record by record, three in a row, so channel c of record r sits
            // at index 3 * r + c.
            mesh.channels.push_back(channel);
          }
        }
        const Mesh written = mesh;
        // No option asks for colour: the filled Mesh::channels is what makes this a coloured bake.
        ASSERT_FALSE(WriteOutput(written, OutputOptions{bands, float32, format}).has_value());
        const TransferLayout layout{
            bands, float32,
            format == CoefficientFormat::kNpy ? TransferFormat::kNpy : TransferFormat::kShc, 3};
        // Emptied so that the size check below proves the reader filled it.
        mesh.channels.clear();
        ClearCoefficients(mesh);
        ReadSceneTransfer(scene, layout);
        ASSERT_EQ(mesh.channels.size(), 3 * written.vertices.size());
        for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
          for (int k = 0; k < kCoefficientCount; ++k) {
            const bool kept = k < bands * bands;
            for (int c = 0; c < 3; ++c) {
              ASSERT_EQ(mesh.channels[3 * r + c][k], kept ? written.channels[3 * r + c][k] : 0.0)
                  << "record " << r << " channel " << c << " value " << k;
            }
            // The written mesh's vertices still hold the values without offsets, so the mean of
            // the three channels is that value plus 3000. For record 0, value 0: (1000.25 +
            // 2000.25 + 6000.25) / 3 = 3000.25.
            ASSERT_EQ(mesh.vertices[r].coefficients[k],
                      kept ? written.vertices[r].coefficients[k] + 3000.0 : 0.0);
          }
        }
        // Without a manifest.
        mesh.channels.clear();
        if (format == CoefficientFormat::kNpy) {
          ReadSceneTransfer(scene, std::nullopt);
          EXPECT_EQ(mesh.channels.size(), 3 * written.vertices.size());
        } else {
          try {
            ReadSceneTransfer(scene, std::nullopt);
            ADD_FAILURE() << "read without its manifest";
          } catch (const InputError& error) {
            EXPECT_NE(error.reason().find("it matches a coloured bake with --bands " +
                                          std::to_string(bands)),
                      std::string::npos)
                << error.reason();
          }
        }
        // A one-channel layout for a coloured file is an error naming both.
        try {
          ReadSceneTransfer(scene, TransferLayout{bands, float32, layout.format, 1});
          ADD_FAILURE() << "a coloured file read as grey";
        } catch (const InputError& error) {
          EXPECT_EQ(error.file(), TransferPathFor(mesh, layout.format));
        }
      }
    }
  }
}

TEST(TransferFilesTest, WithoutAManifestTheNewerOfNpyAndShcWins) {
  const testing::ScratchDir dir;
  Scene scene;
  scene.meshes.push_back(NumberedMesh(dir.Path("part.obj"), 6));
  const Mesh asShc = *scene.meshes[0];
  // Same path but values 1000 higher, so the numbers read back tell which file was used: record 0
  // starts with 0.25 from the .shc file and 1000.25 from the .npy file.
  const auto asNpy = NumberedMesh(dir.Path("part.obj"), 6, 1000.0);
  ASSERT_FALSE(WriteOutput(asShc, OutputOptions{}).has_value());
  ASSERT_FALSE(WriteOutput(*asNpy, OutputOptions{4, false, CoefficientFormat::kNpy}).has_value());
  const auto now = std::filesystem::file_time_type::clock::now();
  struct Case {
    const char* newer;
    const Mesh* expected;
  };
  // Both orders are tried, since a reader with a fixed preference for one format would pass one of
  // them.
  for (const Case& test : {Case{"part.shc", &asShc}, Case{"part.npy", asNpy.get()}}) {
    const std::string older = std::string(test.newer) == "part.shc" ? "part.npy" : "part.shc";
    // The times are set by hand, an hour apart, because two files written in quick succession may
    // get equal timestamps.
    std::filesystem::last_write_time(dir.Path(older), now - std::chrono::hours(1));
    std::filesystem::last_write_time(dir.Path(test.newer), now);
    ClearCoefficients(*scene.meshes[0]);
    ReadSceneTransfer(scene, std::nullopt);
    ExpectRead(*scene.meshes[0], *test.expected, 4);
  }
}

TEST(TransferFilesTest, BadFilesAreErrorsThatNameTheFileAndTheNumbers) {
  const testing::ScratchDir dir;
  struct Case {
    const char* file;     // written into dir before the read, or nullptr for none
    std::string content;  // its bytes
    std::optional<TransferLayout> layout;
    std::string reason;  // expected in the error's reason
  };
  // One record of 16 doubles is 128 bytes and one of 9 floats is 36. The first file is consistent
  // in itself but has too few records for the mesh; the second has the right 2400.
  const std::string npyOf5 = NpyHeader(5, 16, false) + std::string(5 * 128, '\0');
  const std::string npyOf9 = NpyHeader(2400, 9, true) + std::string(2400 * 36, '\0');
  // The expected sizes follow from the mesh's 2400 records: 2400 * 128 = 307200 bytes and 2400 *
  // 36 = 86400. Dropping the last byte of npyOf9 leaves 86399.
  const Case cases[] = {
      {"floor.shc", std::string(1000, 'x'), std::nullopt,
       "holds 1000 bytes; 2400 records need 307200 bytes (16 doubles each)"},
      {"floor.shc", std::string(307200, 'x'), TransferLayout{3, true, TransferFormat::kShc},
       "holds 307200 bytes; 2400 records need 86400 bytes (9 floats each)"},
      {nullptr, "", std::nullopt, "cannot read the coefficient file of "},
      {"floor.npy", npyOf5, std::nullopt, "holds 5 records; "},
      {"floor.npy", npyOf9, TransferLayout{4, false, TransferFormat::kNpy},
       "holds 9 floats per record; the manifest says 16 doubles"},
      {"floor.npy", npyOf9.substr(0, npyOf9.size() - 1), std::nullopt,
       "holds 86399 bytes of records after its header; 2400 records need 86400"},
      {"floor.npy", "not numpy at all", std::nullopt, "is not a NumPy .npy file"},
  };
  for (const Case& test : cases) {
    // Both files go before each case, since one left from the case before could be read instead.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(dir.Path("floor.shc"));
    std::filesystem::remove(dir.Path("floor.npy"));
    if (test.file != nullptr) dir.Write(test.file, test.content);
    Scene scene;
    scene.meshes.push_back(NumberedMesh(dir.Path("floor.obj"), 2400));
    try {
      ReadSceneTransfer(scene, test.layout);
      ADD_FAILURE() << test.reason;
    } catch (const InputError& error) {
      // When neither file exists, the error names the .shc path.
      const std::string file = test.file != nullptr ? test.file : "floor.shc";
      EXPECT_EQ(error.file(), dir.Path(file));
      EXPECT_NE(error.reason().find(test.reason), std::string::npos) << error.what();
    }
  }
}

// A file that opens but cannot be read is that error, not an empty file: /proc/self/mem is a
// regular file whose first byte (address 0, never mapped) fails with EIO.
TEST(TransferFilesTest, AReadErrorIsReportedAsOneNamingTheFile) {
  const std::string path = "/proc/self/mem";
  // The mesh only supplies the record count and the name part.obj for the message; the file to
  // open is passed separately.
  const auto mesh = NumberedMesh("part.obj", 3);
  for (const TransferFormat format : {TransferFormat::kShc, TransferFormat::kNpy}) {
    try {
      ReadTransferFile(*mesh, path, TransferLayout{4, false, format});
      ADD_FAILURE() << "read";
    } catch (const InputError& error) {
      EXPECT_EQ(error.file(), path);
      EXPECT_NE(error.reason().find("cannot read the coefficient file of part.obj: " +
                                    SystemErrorText(EIO)),
                std::string::npos)
          << error.reason();
    }
  }
}

// A texel texture's header is checked before the reader allocates by it: a window wider than
// any the baker writes is an error naming the file, not an allocation of whatever it claims.
TEST(TransferFilesTest, ATexelTextureWiderThanTheBakerWritesIsRefusedByItsHeader) {
  const testing::ScratchDir dir;
  const std::string path = dir.Path("wide.texels.exr");
  // Tests both sides of the limit: 16384 texels is the widest texture accepted, and 16385 is the
  // first refused.
  for (const std::uint32_t width : {16384u, 16385u}) {
    const std::vector<float> values(std::size_t{width}, 0.5f);
    const std::vector<std::uint8_t> mask(std::size_t{width}, 1);
    // The image holds pointers to `values` and `mask`, so both vectors must outlive the write.
    const TexelImage image{width, 1, 1, 1, &values, &mask};
    // The write succeeds for both widths, so the refusal below comes from the reader's own check
    // and not from a broken file.
    ASSERT_FALSE(WriteTexelExr(path, image, false).has_value());
    if (width == 16384u) {
      EXPECT_EQ(ReadTexelFile(path).width, 16384u);
      continue;
    }
    try {
      ReadTexelFile(path);
      ADD_FAILURE() << "a texture of 16385 x 1 texels was read";
    } catch (const InputError& error) {
      EXPECT_NE(std::string(error.what()).find("wide.texels.exr"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("16385 x 1 texels"), std::string::npos) << error.what();
    }
  }
}

TEST(TransferFilesTest, MeshesWithoutAFileAreSkipped) {
  Scene scene;
  // A default-constructed mesh names no coefficient file and is passed over, unlike a mesh that
  // names one that is missing, which is an error.
  scene.meshes.push_back(std::make_unique<Mesh>());  // its OBJ file was not found
  EXPECT_NO_THROW(ReadSceneTransfer(scene, std::nullopt));
}

}  // namespace
}  // namespace vellordin

/*
 * Writes small numbered meshes to a scratch folder in the .shc and .npy layouts, reads the bytes
 * back and decodes them at computed offsets. A coefficient's value encodes its record and slot, so
 * a wrong stride, order or band cut shows up as a mismatch. WriteCoefficients provides the
 * reference for the default options. The layout tests take the header's length from NpyHeader,
 * whose contents have a test of their own, and the last test uses NumPy as an independent reader.
 */
#include "output/coefficient_formats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "numbered_mesh.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

using testing::MeshWithFaces;
using testing::ReadBytes;
using testing::ScratchDir;

// A mesh whose coefficients are not exact in single precision, so rounding shows.
Mesh MeshForFormats(std::uint32_t faces, const std::string& coefficientPath) {
  Mesh mesh = MeshWithFaces(faces, coefficientPath, 0.1);
  // Cuts the last three characters and keeps the dot, so "m.shc" gives "m.obj"; the path must
  // therefore end in a three-letter extension.
  mesh.sourcePath = coefficientPath.substr(0, coefficientPath.size() - 3) + "obj";
  return mesh;
}

// T must be four or eight bytes wide, since bit_cast needs Bits to have the same size. Building
// the integer by shifts makes the result independent of the host's byte order.
template <typename T>
T LoadLittleEndian(const std::string& bytes, std::size_t at) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  Bits bits = 0;
  // The unsigned char cast stops bytes from 0x80 up from sign-extending over the higher bits, and
  // the widening to Bits must come before the shift, which reaches 56 for a double. Bytes 00 00 80
  // 3F give 0x3F800000, which is 1.0f.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bits |= static_cast<Bits>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return std::bit_cast<T>(bits);
}

TEST(CoefficientFormats, TheDefaultsWriteTheShcFileByteForByte) {
  ScratchDir dir;
  const Mesh mesh = MeshForFormats(3, dir.Path("m.shc"));
  ASSERT_EQ(WriteCoefficients(mesh), std::nullopt);
  const std::string reference = ReadBytes(dir.Path("m.shc"));
  // Without this, a WriteOutput that wrote nothing would still pass, because the reference file
  // would be read a second time.
  std::filesystem::remove(dir.Path("m.shc"));
  ASSERT_EQ(WriteOutput(mesh, OutputOptions{}), std::nullopt);
  EXPECT_EQ(ReadBytes(dir.Path("m.shc")), reference);
}

// Every band count, precision and format: the right path and size, and each value the
// record's coefficient k (rounded once to float where asked), k < bands^2.
TEST(CoefficientFormats, EveryLayoutHoldsTheFirstCoefficientsOfEachRecord) {
  for (const CoefficientFormat format : {CoefficientFormat::kShc, CoefficientFormat::kNpy}) {
    for (int bands = 1; bands <= kBandCount; ++bands) {
      for (const bool float32 : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "npy " << (format == CoefficientFormat::kNpy)
                                          << " bands " << bands << " float32 " << float32);
        ScratchDir dir;
        const Mesh mesh = MeshForFormats(2, dir.Path("m.shc"));
        const OutputOptions options{bands, float32, format};
        ASSERT_EQ(WriteOutput(mesh, options), std::nullopt);
        const bool npy = format == CoefficientFormat::kNpy;
        const std::string path = dir.Path(npy ? "m.npy" : "m.shc");
        EXPECT_EQ(OutputPathFor(mesh, options), path);
        // Only the requested format may appear; the directory belongs to this one combination, so
        // no earlier iteration can have left the other file.
        EXPECT_FALSE(std::filesystem::exists(dir.Path(npy ? "m.shc" : "m.npy")));
        const std::string bytes = ReadBytes(path);
        const std::size_t header =
            npy ? NpyHeader(mesh.vertices.size(), bands * bands, float32).size() : 0;
        const std::size_t width = float32 ? 4 : 8;
        const auto count = static_cast<std::size_t>(bands * bands);
        // Fatal on mismatch because the loads below index into bytes unchecked. With 12 records, 3
        // bands and float32, 12 * 9 * 4 = 432 bytes follow the header.
        ASSERT_EQ(bytes.size(), header + mesh.vertices.size() * count * width);
        for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
          for (std::size_t k = 0; k < count; ++k) {
            const double expected = mesh.vertices[r].coefficients[k];
            // Records are packed at bands^2 values, not at the full coefficient count: with 3
            // bands and float32, record 1's coefficient 2 lies (1 * 9 + 2) * 4 = 44 bytes past the
            // header.
            const std::size_t at = header + (r * count + k) * width;
            if (float32) {
              ASSERT_EQ(LoadLittleEndian<float>(bytes, at), static_cast<float>(expected));
            } else {
              ASSERT_EQ(LoadLittleEndian<double>(bytes, at), expected);
            }
          }
        }
      }
    }
  }
}

// A mesh of a coloured bake: channel c of record r holds 0.1 + 1000 c + 16 r + k, its
// coefficients only the direct pass (which no file holds).
Mesh ColouredMesh(std::uint32_t faces, const std::string& coefficientPath) {
  Mesh mesh = MeshForFormats(faces, coefficientPath);
  // The channels form one flat list in which channel c of record r is entry 3 * r + c, so the
  // record loop must stay outermost. For the 12 records used here 16 r + k stays below 1000, so no
  // two channels share a value.
  for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
    for (int c = 0; c < 3; ++c) {
      TransferCoefficients values{};
      for (int k = 0; k < kCoefficientCount; ++k) values[k] = 0.1 + 1000.0 * c + 16.0 * r + k;
      mesh.channels.push_back(values);
    }
    // No expected value is negative, so a writer that took these instead of the channels would be
    // caught.
    mesh.vertices[r].coefficients.fill(-1.0);
  }
  return mesh;
}

// A coloured record holds its red, green and blue transfer one after another, each with the
// first bands^2 coefficients, in .shc and .npy alike; the .npy shape has the channel axis.
TEST(CoefficientFormats, AColouredRecordHoldsItsChannelsOneAfterAnother) {
  for (const CoefficientFormat format : {CoefficientFormat::kShc, CoefficientFormat::kNpy}) {
    for (const int bands : {2, 4}) {
      for (const bool float32 : {false, true}) {
        const bool npy = format == CoefficientFormat::kNpy;
        SCOPED_TRACE(::testing::Message() << "npy " << npy << " bands " << bands << " float32 "
                                          << float32);
        ScratchDir dir;
        const Mesh mesh = ColouredMesh(2, dir.Path("m.shc"));
        ASSERT_EQ(WriteOutput(mesh, OutputOptions{bands, float32, format}), std::nullopt);
        const std::string bytes = ReadBytes(dir.Path(npy ? "m.npy" : "m.shc"));
        const std::string header =
            npy ? NpyHeader(mesh.vertices.size(), bands * bands, float32, 3) : "";
        if (npy) {
          EXPECT_NE(header.find("'shape': (12, 3, " + std::to_string(bands * bands) + ")"),
                    std::string::npos)
              << header;
        }
        const std::size_t width = float32 ? 4 : 8;
        const auto count = static_cast<std::size_t>(bands * bands);
        ASSERT_EQ(bytes.size(), header.size() + mesh.vertices.size() * 3 * count * width);
        // The offsets below come from a header rebuilt here, so the file must begin with exactly
        // those bytes.
        EXPECT_EQ(bytes.substr(0, header.size()), header);
        for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
          for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t k = 0; k < count; ++k) {
              // Keep the same terms in the same order as ColouredMesh: the doubles are compared
              // exactly, and another order could round differently.
              const double expected = 0.1 + 1000.0 * c + 16.0 * r + k;
              // With 2 bands and float32, record 1, channel 2, coefficient 3 lies ((3 + 2) * 4 +
              // 3) * 4 = 92 bytes past the header and holds 2019.1.
              const std::size_t at = header.size() + ((r * 3 + c) * count + k) * width;
              if (float32) {
                ASSERT_EQ(LoadLittleEndian<float>(bytes, at), static_cast<float>(expected));
              } else {
                ASSERT_EQ(LoadLittleEndian<double>(bytes, at), expected);
              }
            }
          }
        }
      }
    }
  }
}

TEST(CoefficientFormats, NpyHeaderFollowsTheFormat) {
  const std::string header = NpyHeader(1728, 9, true);
  ASSERT_GE(header.size(), 10u);
  // The explicit length 8 keeps the trailing zero byte of the version, at which a plain C string
  // would end.
  EXPECT_EQ(header.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  // Bytes 8 and 9 hold the little-endian length of what follows the ten-byte preamble.
  const std::size_t length = static_cast<unsigned char>(header[8]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(header[9])) << 8;
  EXPECT_EQ(header.size(), 10 + length);
  EXPECT_EQ(header.size() % 64, 0u);
  EXPECT_EQ(header.back(), '\n');
  // The count is the brace's position minus 10, plus 1 to include the brace itself; the padding
  // after it is left out.
  EXPECT_EQ(header.substr(10, header.find('}') - 9),
            "{'descr': '<f4', 'fortran_order': False, 'shape': (1728, 9), }");
  EXPECT_NE(NpyHeader(0, 16, false).find("'descr': '<f8'"), std::string::npos);
}

TEST(CoefficientFormats, ANpyFileWouldNotOverwriteTheMeshItself) {
  ScratchDir dir;
  Mesh mesh = MeshWithFaces(1, dir.Path("model.shc"));
  // The .npy path is the coefficient path with its extension changed, so model.shc leads to
  // model.npy, here the mesh's own source.
  mesh.sourcePath = dir.Path("model.npy");
  const auto failure = WriteOutput(mesh, OutputOptions{kBandCount, false, CoefficientFormat::kNpy});
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, dir.Path("model.npy"));
  EXPECT_NE(failure->reason.find("overwrite the mesh file"), std::string::npos);
}

// The files load in NumPy itself (Debian's python3-numpy) with the values written.
TEST(CoefficientFormats, NumpyLoadsTheNpyFileAsItIs) {
  // Debian's package serves the system interpreter, while the python3 found first on PATH may be
  // another one without numpy.
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (std::system((std::string(python) + " -c 'import numpy' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3 with numpy (Debian's python3-numpy) is not installed";
  for (const bool float32 : {false, true}) {
    SCOPED_TRACE(float32);
    ScratchDir dir;
    const Mesh mesh = MeshForFormats(3, dir.Path("m.shc"));
    ASSERT_EQ(WriteOutput(mesh, OutputOptions{3, float32, CoefficientFormat::kNpy}), std::nullopt);
    // MeshWithFaces gives record r, coefficient k the value 0.1 + 16 r + k.
    const std::string script =
        std::string("import numpy as np, sys\n") + "a = np.load(sys.argv[1])\n" +
        "e = (0.1 + (16 * np.arange(18)[:, None] + np.arange(9)[None, :])).astype(a.dtype)\n" +
        "assert a.shape == (18, 9), a.shape\n" + "assert a.dtype == np.dtype('" +
        (float32 ? "<f4" : "<f8") + "'), a.dtype\n" + "assert (a == e).all()\n";
    const std::string scriptPath = dir.Write("check.py", script);
    const std::string command =
        std::string(python) + " " + scriptPath + " " + dir.Path("m.npy") + " 2>&1";
    // A failed assert in the script makes Python exit with a non-zero status; 2>&1 puts its
    // message in the test's output.
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

}  // namespace
}  // namespace vellordin

// Texel textures on disk: the OpenEXR file read back by the library gives every value and the
// mask (bit for bit in 32-bit floats, within half's rounding with --half); the .npy's shape.
#include "output/texel_files.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace vellordin {
namespace {

using testing::ScratchDir;

// The first argument is the flat index l * l + l + m: 8 = 4 + 2 + 2 gives L2M2, and 15 = 9 + 3 + 3
// gives L3M3. A single channel has no colour prefix.
TEST(TexelFiles, ChannelsAreNamedByBandAndOrderAndColour) {
  EXPECT_EQ(TexelChannelName(0, 0, 1), "L0M0");
  EXPECT_EQ(TexelChannelName(1, 0, 1), "L1M-1");
  EXPECT_EQ(TexelChannelName(8, 0, 1), "L2M2");
  EXPECT_EQ(TexelChannelName(15, 2, 3), "B.L3M3");
}

TEST(TexelFiles, OpenExrReadsBackEveryChannelAndTheMask) {
  struct Case {
    int channels;
    bool half;
  };
  for (const Case c : {Case{1, false}, Case{3, false}, Case{1, true}}) {
    const std::uint32_t width = 5;
    const std::uint32_t height = 3;
    const int coefficients = 4;
    const int perTexel = c.channels * coefficients;
    std::vector<float> values(width * height * perTexel);
    // Rising values, from -2.0 to 3.9 for the 60 of a one-channel image, make a swapped channel,
    // row or column show up.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.1f * static_cast<float>(i) - 2.0f;
    std::vector<std::uint8_t> mask(width * height);
    // Three does not divide the width of 5, so the pattern shifts from row to row: columns 0 and
    // 3, then 1 and 4, then 2.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = i % 3 == 0;
    ScratchDir dir;
    const std::string path = dir.Path("mesh.texels.exr");
    const TexelImage image{width, height, c.channels, coefficients, &values, &mask};
    const auto failure = WriteTexelExr(path, image, c.half);
    ASSERT_FALSE(failure.has_value()) << failure->reason;

    Imf::InputFile file(path.c_str());
    // The data window includes both its corners, hence the + 1 below.
    const Imath::Box2i window = file.header().dataWindow();
    ASSERT_EQ(window.max.x - window.min.x + 1, 5);
    ASSERT_EQ(window.max.y - window.min.y + 1, 3);
    int channelCount = 0;
    for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
      EXPECT_EQ(it.channel().type, c.half ? Imf::HALF : Imf::FLOAT) << it.name();
      ++channelCount;
    }
    // One more than the coefficients, for the mask.
    EXPECT_EQ(channelCount, perTexel + 1);
    std::vector<float> read(values.size());
    std::vector<float> readMask(mask.size());
    Imf::FrameBuffer frame;
    // Lays the channels out interleaved as in values. With 3 colours of 4 coefficients, colour 2
    // and coefficient 1 start at float 9, and the next texel's is at 21. OpenEXR addresses pixels
    // by absolute coordinates, so these base pointers fit a window that starts at (0, 0). It
    // converts half to float while reading, and fills a channel the file lacks with zeros, which
    // the comparison then catches.
    for (int ch = 0; ch < c.channels; ++ch) {
      for (int k = 0; k < coefficients; ++k) {
        frame.insert(TexelChannelName(k, ch, c.channels),
                     Imf::Slice(Imf::FLOAT,
                                reinterpret_cast<char*>(read.data() + ch * coefficients + k),
                                sizeof(float) * perTexel, sizeof(float) * perTexel * width));
      }
    }
    frame.insert("mask", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(readMask.data()),
                                    sizeof(float), sizeof(float) * width));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The absolute term covers values near zero, such as i = 20, where the relative bound
      // shrinks to nothing.
      if (c.half) {
        // Half keeps 11 significant bits: a relative error of at most 2^-11.
        EXPECT_NEAR(read[i], values[i], std::abs(values[i]) * 0x1p-11 + 1e-7) << i;
      } else {
        EXPECT_EQ(read[i], values[i]) << i;
      }
    }
    for (std::size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(readMask[i], mask[i] ? 1.0f : 0.0f);
  }
}

TEST(TexelFiles, NpyHoldsRowsThenColumnsThenCoefficients) {
  const std::vector<float> values(2 * 3 * 9, 0.5f);
  const std::vector<std::uint8_t> mask(6, 1);
  ScratchDir dir;
  const std::string path = dir.Path("mesh.texels.npy");
  // Width 3 comes before height 2 here, while the shape in the file puts rows first.
  ASSERT_FALSE(WriteTexelNpy(path, {3, 2, 1, 9, &values, &mask}).has_value());
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("'shape': (2, 3, 9)"), std::string::npos);
  // The data ends the file, so whatever precedes its 54 floats is the header, which the format
  // pads to a multiple of 64 bytes.
  const std::size_t header = bytes.size() - values.size() * sizeof(float);
  EXPECT_EQ(header % 64, 0u);
  float first = 0;
  // Copied out because the bytes of a string need not be aligned for a float.
  std::memcpy(&first, bytes.data() + header, sizeof first);
  EXPECT_EQ(first, 0.5f);
}

}  // namespace
}  // namespace vellordin

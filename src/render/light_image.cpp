#include "render/light_image.h"

#include <stb/stb_image.h>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "scene/input_error.h"
#include "scene/memory_budget.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

constexpr double kPi = std::numbers::pi;

// Azimuthal factors of the basis: 1, then cos(m phi) and sin(m phi) for m = 1 to 3.
constexpr int kAzimuthFactors = 7;

int AzimuthFactorOf(int m) {
  if (m == 0) return 0;
  return m > 0 ? 2 * m - 1 : -2 * m;
}

int PolarFactorOf(int l, int m) { return ShIndex(l, m < 0 ? -m : m); }

// Integrals over each column of the azimuthal factors. Column c spans azimuth
// pi - 2 pi c / width down to pi - 2 pi (c + 1) / width; neighbouring columns share their
// edge values, so a whole row sums to the integral over the circle (0 for m > 0).
std::vector<double> ColumnWeights(int width) {
  std::vector<double> weights(static_cast<std::size_t>(width) * kAzimuthFactors);
  auto edge = [&](int c) { return kPi - 2.0 * kPi * c / width; };
  for (int c = 0; c < width; ++c) {
    const double left = edge(c);
    const double right = edge(c + 1);
    double* w = &weights[static_cast<std::size_t>(c) * kAzimuthFactors];
    w[0] = left - right;
    for (int m = 1; m <= 3; ++m) {
      w[2 * m - 1] = (std::sin(m * left) - std::sin(m * right)) / m;
      w[2 * m] = (std::cos(m * right) - std::cos(m * left)) / m;
    }
  }
  return weights;
}

// Integrals over row r of the polar factor of each basis function times sin(theta): the
// value at azimuth 0 of Y(l, |m|), whose polar factor Y(l, -|m|) shares. The integrand is a
// trigonometric polynomial of low degree in theta, which eight Gauss-Legendre nodes per row
// integrate to rounding even when the picture has only a few rows.
std::array<double, kCoefficientCount> RowWeights(int row, int height) {
  static constexpr double kNodes[8] = {
      -0.96028985649753623, -0.79666647741362674, -0.52553240991632899, -0.18343464249564980,
      0.18343464249564980,  0.52553240991632899,  0.79666647741362674,  0.96028985649753623};
  static constexpr double kWeights[8] = {
      0.10122853629037626, 0.22238103445337447, 0.31370664587788729, 0.36268378337836198,
      0.36268378337836198, 0.31370664587788729, 0.22238103445337447, 0.10122853629037626};
  const double top = kPi * row / height;
  const double bottom = kPi * (row + 1) / height;
  const double half = 0.5 * (bottom - top);
  std::array<double, kCoefficientCount> integral{};
  for (int i = 0; i < 8; ++i) {
    const double theta = top + half * (1.0 + kNodes[i]);
    const ShVector values = EvaluateSh({std::sin(theta), 0.0, std::cos(theta)});
    const double w = kWeights[i] * half * std::sin(theta);
    for (int k = 0; k < kCoefficientCount; ++k) integral[k] += w * values[k];
  }
  return integral;
}

// One row's contribution to every coefficient of every channel.
void ProjectRow(const float* pixels, int width, int row, int height,
                const std::vector<double>& columnWeights, double* out) {
  double sums[3][kAzimuthFactors] = {};
  for (int c = 0; c < width; ++c) {
    const double* w = &columnWeights[static_cast<std::size_t>(c) * kAzimuthFactors];
    for (int ch = 0; ch < 3; ++ch) {
      const double value = pixels[3 * c + ch];
      for (int j = 0; j < kAzimuthFactors; ++j) sums[ch][j] += value * w[j];
    }
  }
  const std::array<double, kCoefficientCount> polar = RowWeights(row, height);
  for (int l = 0; l < kBandCount; ++l) {
    for (int m = -l; m <= l; ++m) {
      for (int ch = 0; ch < 3; ++ch) {
        out[ch * kCoefficientCount + ShIndex(l, m)] =
            polar[PolarFactorOf(l, m)] * sums[ch][AzimuthFactorOf(m)];
      }
    }
  }
}

struct StbImageDeleter {
  void operator()(float* pixels) const { stbi_image_free(pixels); }
};

// Why the run-length data of a Radiance picture would not decode in bounded time, or nothing.
// The decoder reads a run count of 0 as a run that never ends, and past the end of the data it
// reads zeros, so a file cut short in its runs, or one with such a count, would keep it busy
// forever. The walk follows the decoder byte for byte: the header's lines up to an empty one,
// the resolution line, then per scanline either the four bytes 2, 2 and the width, followed by
// four channels of runs and dumps, or anything else, which the decoder then reads as flat
// pixels. Where the walk and the decoder part ways, the walk misses what it guards against.
std::optional<std::string> RunLengthProblem(std::string_view image, int width, int height) {
  if (width < 8 || width >= 32768) return std::nullopt;  // always flat
  std::size_t at = 0;
  auto atEnd = [&] { return at >= image.size(); };
  auto next = [&]() -> char { return atEnd() ? '\0' : image[at++]; };
  // The decoder's line reader: the byte that meets the end is not kept, a line stops at 1023
  // bytes (the rest is skipped), and the line is a C string, so a NUL ends it. A header line
  // that starts with a NUL is thus the empty line that ends the header.
  constexpr std::size_t kLineBuffer = 1024;
  auto line = [&]() -> std::string_view {
    const std::size_t start = at;
    std::size_t kept = 0;
    char c = next();
    while (!atEnd() && c != '\n') {
      if (++kept == kLineBuffer - 1) {
        while (!atEnd() && next() != '\n') {
        }
        break;
      }
      c = next();
    }
    const std::string_view text = image.substr(start, kept);
    return text.substr(0, text.find('\0'));
  };
  line();  // the magic
  while (!line().empty()) {
  }
  line();  // the resolution
  // As the decoder reads: a zero for every byte past the end.
  auto byte = [&]() -> unsigned {
    return at < image.size() ? static_cast<unsigned char>(image[at++]) : (++at, 0u);
  };
  for (int row = 0; row < height; ++row) {
    const unsigned c1 = byte();
    const unsigned c2 = byte();
    const unsigned high = byte();
    if (c1 != 2 || c2 != 2 || (high & 0x80) != 0) return std::nullopt;  // flat from here
    if (((high << 8) | byte()) != static_cast<unsigned>(width)) return std::nullopt;  // refused
    for (int channel = 0; channel < 4; ++channel) {
      for (int filled = 0; filled < width;) {
        // Above 128 a run of count - 128 copies of one byte, else count bytes as they are.
        const unsigned count = byte();
        const unsigned length = count > 128 ? count - 128 : count;
        if (length == 0) {
          return at > image.size()
                     ? "its run-length data is cut short in scanline " + std::to_string(row + 1)
                     : "has a run of length 0 in scanline " + std::to_string(row + 1);
        }
        if (length > static_cast<unsigned>(width - filled)) return std::nullopt;  // refused
        at += count > 128 ? 1 : length;
        filled += static_cast<int>(length);
      }
    }
  }
  return std::nullopt;
}

// What reading and projecting a picture of this size allocates: the decoder's three floats a
// pixel and its scanline, and the projection's weights per column and sums per row.
std::uint64_t BytesToRead(std::uint64_t width, std::uint64_t height) {
  return width * height * 3 * sizeof(float) + width * 4 +
         width * kAzimuthFactors * sizeof(double) + height * 3 * kCoefficientCount * sizeof(double);
}

// Refuses, from the header alone, a picture that would take more than the bound or the budget
// (the decoder allocates what the header says before it reads a pixel), then one whose runs
// would keep the decoder busy forever.
void CheckSize(const std::string& path, const stbi_uc* bytes, int length, std::uint64_t budget) {
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || width <= 0 ||
      height <= 0) {
    throw InputError(path, 0,
                     std::string("cannot decode the light image: ") + stbi_failure_reason());
  }
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  if (w * h > kMaxLightPixels) {
    throw InputError(path, 0,
                     "the light image has " + std::to_string(w) + " x " + std::to_string(h) +
                         " pixels (" + std::to_string(w * h) +
                         "); a light image may have at most " + std::to_string(kMaxLightPixels));
  }
  const std::uint64_t need = BytesToRead(w, h);
  const std::uint64_t allowed = EffectiveMemoryBudget(budget);
  if (need > allowed) {
    throw InputError(path, 0,
                     "the light image of " + std::to_string(w) + " x " + std::to_string(h) +
                         " pixels needs " + FormatBytes(need) +
                         " to read; the memory budget is " + FormatBytes(allowed));
  }
  const std::string_view image(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(length));
  if (std::optional<std::string> problem = RunLengthProblem(image, width, height)) {
    throw InputError(path, 0, "cannot decode the light image: " + *problem);
  }
}

}  // namespace

EnvironmentLight ProjectEquirectangular(const float* rgb, int width, int height) {
  assert(width > 0 && height > 0);
  const std::vector<double> columnWeights = ColumnWeights(width);
  // Each row's share is kept apart and summed in row order afterwards, so that the result
  // does not depend on how the rows were shared out.
  constexpr int kPerRow = 3 * kCoefficientCount;
  std::vector<double> rows(static_cast<std::size_t>(height) * kPerRow);
  auto project = [&](int first, int last) {
    for (int r = first; r < last; ++r) {
      ProjectRow(rgb + static_cast<std::size_t>(r) * width * 3, width, r, height, columnWeights,
                 &rows[static_cast<std::size_t>(r) * kPerRow]);
    }
  };
  const int split = height / 2;
  bool shared = false;
  if (static_cast<long>(width) * height >= (1 << 16) && std::thread::hardware_concurrency() > 1) {
    try {
      std::thread helper(project, split, height);
      project(0, split);
      helper.join();
      shared = true;
    } catch (const std::system_error&) {
      // No second thread to be had: this one does it all.
    }
  }
  if (!shared) project(0, height);
  EnvironmentLight light;
  for (int r = 0; r < height; ++r) {
    const double* share = &rows[static_cast<std::size_t>(r) * kPerRow];
    for (int ch = 0; ch < 3; ++ch) {
      for (int k = 0; k < kCoefficientCount; ++k) {
        light.channels[ch][k] += share[ch * kCoefficientCount + k];
      }
    }
  }
  return light;
}

std::optional<EnvironmentLight> ResolveLight(const std::string& light,
                                             std::uint64_t memoryBudget) {
  if (std::optional<EnvironmentLight> preset = LightPresetNamed(light)) return preset;
  if (light.find_first_of("./") == std::string::npos) return std::nullopt;
  return LoadHdrLight(light, memoryBudget);
}

std::string LightPresetNames() {
  std::string names;
  for (const LightPreset& preset : LightPresets()) {
    if (!names.empty()) names += ' ';
    names += preset.name;
  }
  return names;
}

EnvironmentLight LoadHdrLight(const std::string& path, std::uint64_t memoryBudget) {
  // Read through the scene layer's reader: it opens only regular files, and stb then works
  // on memory.
  const FileReadResult file = ReadWholeFile(path);
  if (!file.opened || file.error != 0)
    throw InputError(path, 0, "cannot read the light image: " + NotOpenedReason(file));
  return LightFromHdrBytes(file.bytes.View(), path, memoryBudget);
}

EnvironmentLight LightFromHdrBytes(std::string_view image, const std::string& path,
                                   std::uint64_t memoryBudget) {
  if (image.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw InputError(path, 0, "the light image is too large");
  }
  const auto* bytes = reinterpret_cast<const stbi_uc*>(image.data());
  const int length = static_cast<int>(image.size());
  if (stbi_is_hdr_from_memory(bytes, length) == 0) {
    throw InputError(path, 0, "is not a Radiance .hdr image");
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  CheckSize(path, bytes, length, memoryBudget);
  const std::unique_ptr<float, StbImageDeleter> pixels(
      stbi_loadf_from_memory(bytes, length, &width, &height, &channels, 3));
  if (!pixels) {
    throw InputError(path, 0,
                     std::string("cannot decode the light image: ") + stbi_failure_reason());
  }
  return ProjectEquirectangular(pixels.get(), width, height);
}

}  // namespace vellordin

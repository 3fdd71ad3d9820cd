#pragma once

// The coefficient files a bake can write besides the default: fewer bands, single precision,
// and NumPy's .npy format. Every choice left at its default gives today's .shc file, byte for
// byte.
#include <cstdint>
#include <optional>
#include <string>

#include "scene/coefficient_file.h"
#include "scene/coefficients.h"
#include "scene/mesh.h"

namespace vellordin {

enum class CoefficientFormat {
  kShc,  // headerless records, beside the mesh as <mesh path minus 3 characters>shc
  kNpy,  // NumPy's .npy: a header with dtype and shape (records, bands^2), or
         // (records, 3, bands^2) for a coloured bake, as ...npy
};

struct OutputOptions {
  int bands = kBandCount;  // 1 to 4: each record holds the first bands^2 coefficients
  bool float32 = false;    // single precision, rounded once from the double result
  CoefficientFormat format = CoefficientFormat::kShc;

  int coefficients() const { return bands * bands; }
};

// Where the mesh's file goes: its coefficientPath, with "npy" in place of "shc" for .npy;
// empty when the mesh has no coefficient path (its OBJ file was not read).
std::string OutputPathFor(const Mesh& mesh, const OutputOptions& options);

// The .npy header (format version 1.0) of an array of `records` rows of `coefficients`
// little-endian doubles or floats in C order, padded so that the data starts at a multiple
// of 64 bytes. With more than one channel (a coloured bake) the shape is
// (records, channels, coefficients).
std::string NpyHeader(std::uint64_t records, int coefficients, bool float32, int channels = 1);

// Writes the mesh's coefficients in the chosen layout and format, atomically like
// WriteCoefficients. A path that would overwrite the mesh file itself is a failure.
std::optional<WriteFailure> WriteOutput(const Mesh& mesh, const OutputOptions& options);

}  // namespace vellordin

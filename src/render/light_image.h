#pragma once

// Environment lights from images: an equirectangular (latitude-longitude) picture of the
// radiance around a point, projected onto bands 0-3.
//
// The image covers the whole sphere: row 0 is at the zenith (+z), the last row at the nadir,
// each row spanning an equal range of polar angle; the middle column looks along +x, a quarter
// of the width to the left along +y, and the left and right edges along -x, so the picture
// reads unmirrored from inside. Each pixel is taken as constant over its patch of the sphere,
// and each basis function is integrated over the patch (azimuth exactly, polar angle by
// Gauss-Legendre quadrature), so a constant image gives exactly the uniform light.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "render/environment_light.h"

namespace vellordin {

// rgb holds width x height pixels, row by row from the top, three linear floats each.
// Requires width > 0 and height > 0. Uses up to two threads for tall images.
EnvironmentLight ProjectEquirectangular(const float* rgb, int width, int height);

// The most pixels a light image may have: 8192 x 16384, four times what light probes are
// published at, and 1.5 GiB as floats.
inline constexpr std::uint64_t kMaxLightPixels = std::uint64_t{1} << 27;

// Reads a Radiance .hdr (RGBE) image and projects it. Throws InputError naming the file when
// it cannot be read or is not a Radiance image, or when its header asks for more than
// kMaxLightPixels pixels or for more memory than memoryBudget (0: the default budget,
// scene/memory_budget.h); both are checked before anything is decoded.
EnvironmentLight LoadHdrLight(const std::string& path, std::uint64_t memoryBudget = 0);

// A light as the front ends name it: a preset's name (LightPresetNamed), else a Radiance .hdr
// file, told by a dot or a slash in the name. Nothing when it is neither; throws InputError for
// an image that cannot be read, as LoadHdrLight.
std::optional<EnvironmentLight> ResolveLight(const std::string& light,
                                             std::uint64_t memoryBudget = 0);

// The presets' names in the order LightPresets lists them, separated by spaces, for the message
// that a light is neither: "... not a preset or a .hdr file; the presets are " + this.
std::string LightPresetNames();

// The same from the image's bytes; path names it in errors.
EnvironmentLight LightFromHdrBytes(std::string_view image, const std::string& path,
                                   std::uint64_t memoryBudget = 0);

}  // namespace vellordin

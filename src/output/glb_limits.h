#pragma once

// What one binary glTF file can hold, for the export's every path: lengths in 32 bits, and
// text that JSON can carry.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vellordin {

// A binary glTF file states its whole length, and each chunk's, in 32 bits.
inline constexpr std::uint64_t kGlbLimit = std::numeric_limits<std::uint32_t>::max();

// Why a scene does not fit: its vertices and indices pass kGlbLimit.
std::string TooLarge();

// JSON, and so glTF, holds UTF-8 text only; the scene file's names are whatever bytes it had.
bool IsUtf8(std::string_view text);

}  // namespace vellordin

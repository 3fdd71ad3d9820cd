/*
 * Finds how much memory may be planned for and converts byte counts from and to text. The default
 * budget is derived from physical memory, with a fixed value when that is unknown.
 */
#include "scene/memory_budget.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#ifdef __linux__
#include <unistd.h>
#endif

namespace vellordin {

std::uint64_t PhysicalMemoryBytes() {
#ifdef __linux__
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
#endif
  return 0;
}

std::uint64_t DefaultMemoryBudget() {
  const std::uint64_t physical = PhysicalMemoryBytes();
  if (physical == 0) return std::uint64_t{16} << 30;
  // Divides first, so the product cannot overflow.
  return physical / 4 * 3;
}

// "4G" splits into 4 and "G"; the loop then shifts by 10 bits for K, M and G, giving 4294967296.
std::optional<std::uint64_t> ParseByteCount(std::string_view text) {
  const std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const std::size_t end = digits == std::string_view::npos ? text.size() : digits;
  const auto [at, error] = std::from_chars(text.data(), text.data() + end, value);
  if (error != std::errc() || at != text.data() + end) return std::nullopt;
  if (digits == std::string_view::npos) return value;
  std::string unit(text.substr(digits));
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr const char* kUnits = "KMGT";
  const char* scale = std::strchr(kUnits, unit[0]);
  // strchr also finds the terminating zero, so a zero character has to be refused separately.
  if (scale == nullptr || unit[0] == '\0') return std::nullopt;
  const std::string rest = unit.substr(1);
  if (!rest.empty() && rest != "B" && rest != "IB") return std::nullopt;
  for (const char* u = kUnits; u <= scale; ++u) {
    // Tested before each shift, which would otherwise drop the top bits silently.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 10)) return std::nullopt;
    value <<= 10;
  }
  return value;
}

std::string ByteCountProblem(std::string_view text) {
  return "must be a whole number of bytes, or one with K, M, G or T (1024-based) such as 512M "
         "or 4G, not " +
         std::string(text);
}

// Values below 10 keep one decimal: 1536 gives "1.5 KiB", while 12288 gives "12 KiB". The loop
// stops at EiB, the last unit in the table.
std::string FormatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024.0 && unit < 5) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

}  // namespace vellordin

#include "scene/memory_budget.h"

#include <cstdio>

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
  return physical / 4 * 3;
}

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

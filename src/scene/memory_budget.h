#pragma once

#include <cstdint>
#include <string>

namespace vellordin {

// How much memory a load or a bake may plan for. Readers and the engine count what they are
// about to allocate against it before they allocate, so that a small file that asks for far
// more than the machine has is refused with both numbers instead of being killed by the
// kernel half-way.

// The machine's physical memory in bytes, or 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes();

// Three quarters of physical memory: room for the rest of the process and the system. When
// the system does not say, 16 GiB.
std::uint64_t DefaultMemoryBudget();

// A budget as given (0: the default).
inline std::uint64_t EffectiveMemoryBudget(std::uint64_t budget) {
  return budget != 0 ? budget : DefaultMemoryBudget();
}

// A byte count for messages: "1.5 GiB", "640 MiB", "12 KiB", "100 bytes".
std::string FormatBytes(std::uint64_t bytes);

}  // namespace vellordin

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A budget as people write one (the baker's --memory-budget, the Python module's
// memory_budget): a whole number of bytes, or one followed by K, M, G or T (powers of 1024,
// optionally with B or iB, in any case: 4G, 4GB, 4gib); nothing when it is not one or
// overflows.
std::optional<std::uint64_t> ParseByteCount(std::string_view text);

// Why text is not a byte count, to follow the option's name: "must be a whole number of bytes,
// or one with K, M, G or T (1024-based) such as 512M or 4G, not <text>".
std::string ByteCountProblem(std::string_view text);

// A byte count for messages: "1.5 GiB", "640 MiB", "12 KiB", "100 bytes".
std::string FormatBytes(std::uint64_t bytes);

}  // namespace vellordin

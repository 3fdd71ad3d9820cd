#include "scene/memory_hints.h"

#include <cstdint>
#include <system_error>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vellordin {
namespace {

constexpr std::size_t kWorthAHelperThread = std::size_t{64} << 20;

// The whole pages of size pageSize inside [data, data + bytes), as start and length; the
// memory around them may belong to other objects.
struct PageRange {
  std::uintptr_t begin = 0;
  std::size_t length = 0;
};

PageRange WholePagesInside(const void* data, std::size_t bytes, std::uintptr_t pageSize) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + pageSize - 1) & ~(pageSize - 1);
  const std::uintptr_t last = (begin + bytes) & ~(pageSize - 1);
  if (last <= first) return {};
  return {first, static_cast<std::size_t>(last - first)};
}

}  // namespace

void AdviseHugePages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const PageRange range = WholePagesInside(data, bytes, std::uintptr_t{2} << 20);
  if (range.length != 0) ::madvise(reinterpret_cast<void*>(range.begin), range.length, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

PagePrefault::PagePrefault(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (bytes < kWorthAHelperThread) return;
  const PageRange range =
      WholePagesInside(data, bytes, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)));
  try {
    thread_ = std::thread([range] {
      ::madvise(reinterpret_cast<void*>(range.begin), range.length, MADV_POPULATE_WRITE);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the pages are faulted in as they are written.
  }
#else
  (void)data;
  (void)bytes;
#endif
}

PagePrefault::~PagePrefault() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vellordin

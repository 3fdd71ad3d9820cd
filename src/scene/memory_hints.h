#pragma once

#include <cstddef>
#include <thread>

namespace vellordin {

// Hints for the readers' big arrays (hundreds of megabytes, allocated once and filled at once),
// where most of the time would otherwise go to page faults and to the kernel zeroing fresh
// pages. Only hints: they do nothing where the system does not support them.

// Asks the kernel to back [data, data + bytes) with huge pages where it can.
void AdviseHugePages(const void* data, std::size_t bytes);

// Faults in the pages of [data, data + bytes) on a helper thread, so that the kernel zeroes
// them while the caller parses; the destructor waits for it. The caller must not touch the
// range before then. Touches no object: the kernel only maps zeroed pages.
class PagePrefault {
 public:
  PagePrefault(void* data, std::size_t bytes);
  ~PagePrefault();
  PagePrefault(const PagePrefault&) = delete;
  PagePrefault& operator=(const PagePrefault&) = delete;

 private:
  std::thread thread_;
};

}  // namespace vellordin

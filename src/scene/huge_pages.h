#pragma once

#include <cstddef>

namespace vellordin {

// Asks the kernel to back [data, data + bytes) with huge pages where it can. The readers
// allocate arrays of hundreds of megabytes and fill them at once; with 4 KiB pages most of
// that time goes to page faults. Only a hint: does nothing where it is not supported.
void AdviseHugePages(const void* data, std::size_t bytes);

}  // namespace vellordin

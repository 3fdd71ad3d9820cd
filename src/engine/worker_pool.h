#pragma once

// The projection's threads: a plain pool that lives for one call. Work is handed out by the
// caller through atomics, so the pool itself knows nothing of records.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vellordin {

// The threads to use for a request of `requested` (0: every hardware thread).
inline unsigned ThreadCount(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(threadIndex) on `threads` threads, the calling thread being number 0. An exception
// on any of them (memory running out, a progress sink failing) sets `failed`, which the work
// may watch to finish early, and is thrown again here once every thread has ended, instead of
// ending the program from a thread of the pool.
template <typename Work>
void RunOnThreads(unsigned threads, std::atomic<bool>& failed, Work&& work) {
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto guarded = [&](unsigned index) {
    try {
      work(index);
    } catch (...) {
      const std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&guarded, i] { guarded(i); });
    guarded(0u);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vellordin

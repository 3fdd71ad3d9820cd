#pragma once

// The worker threads of a parallel loop, one definition for the engine, the renderer and the
// manifest's hasher: how many a request means, and what happens when the system will not start
// one. A pool lives for one call; the work hands itself out through atomics, so the pool knows
// nothing of what it runs.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

namespace vellordin {

// The most threads a request may name: front ends refuse more as a usage error, and the pool
// never starts more (past it, threads only cost memory and start-up).
inline constexpr unsigned kMaxThreads = 1024;

// The threads to use for a request of `requested` (0: every hardware thread), at most
// kMaxThreads.
inline unsigned ThreadCount(unsigned requested) {
  const unsigned threads =
      requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, kMaxThreads);
}

// Runs work(threadIndex) on up to `threads` threads, the calling thread being number 0.
//
// A thread the system will not start (std::thread's std::system_error: out of threads or of
// memory for a stack) is not a failure: the loop runs on the threads that did start, at least
// the caller's, and the work, which hands itself out, still all gets done. Results must not
// depend on which index ran what (each caller's do not), so they are the same with fewer.
//
// An exception from the work on any thread (memory running out, a progress sink failing) sets
// `failed`, which the work may watch to finish early, and is thrown again here once every
// thread has ended, instead of ending the program from a thread of the pool.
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
    threads = std::clamp(threads, 1u, kMaxThreads);
    pool.reserve(threads - 1);
    try {
      for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&guarded, i] { guarded(i); });
    } catch (const std::system_error&) {
      // Fewer threads: the ones there are share the work.
    }
    guarded(0u);
  }
  if (failure) std::rethrow_exception(failure);
}

// The same for work that does not watch for a failure elsewhere.
template <typename Work>
void RunOnThreads(unsigned threads, Work&& work) {
  std::atomic<bool> failed{false};
  RunOnThreads(threads, failed, std::forward<Work>(work));
}

}  // namespace vellordin

// Splitting image work over the machine's cores (internal to the imaging module).
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace dornak::imaging::platform {

inline unsigned worker_count() { return std::max(1u, std::min(16u, std::thread::hardware_concurrency())); }

// Runs body(part) for part in [0, parts) on up to worker_count() threads and waits for all.
// The first exception (for example bad_alloc) is rethrown on the calling thread.
inline void parallel_for(std::size_t parts, const std::function<void(std::size_t)>& body) {
  if (parts <= 1) {
    if (parts == 1) body(0);
    return;
  }
  const std::size_t threads = std::min<std::size_t>(parts, worker_count());
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      try {
        for (std::size_t part = t; part < parts; part += threads) body(part);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
  }
  for (auto& thread : pool) thread.join();
  for (auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace dornak::imaging::platform

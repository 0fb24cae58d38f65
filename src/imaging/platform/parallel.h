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

// How many threads parallel_for uses for `parts` parts.
inline std::size_t workers_for(std::size_t parts) {
  return std::max<std::size_t>(1, std::min<std::size_t>(parts, worker_count()));
}

// Runs body(part, worker) for part in [0, parts) on workers_for(parts) threads and waits for all;
// `worker` tells which thread runs the part, so that a thread can reuse buffers of its own.
// The first exception (for example bad_alloc) is rethrown on the calling thread.
inline void parallel_for(std::size_t parts, const std::function<void(std::size_t, std::size_t)>& body) {
  if (parts <= 1) {
    if (parts == 1) body(0, 0);
    return;
  }
  const std::size_t threads = workers_for(parts);
  std::vector<std::thread> pool;
  std::vector<std::exception_ptr> errors(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      try {
        for (std::size_t part = t; part < parts; part += threads) body(part, t);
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

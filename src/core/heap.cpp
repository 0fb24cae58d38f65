// glibc's malloc tuned to give screen-sized buffers back when freed.
#include "core/heap.h"

#include <malloc.h>

#include <cstdlib>
#include <string>

namespace dornak::heap {

namespace {

// glibc's own names for the limits; the web engine's processes read them when they start.
constexpr const char* kThresholdVariable = "MALLOC_MMAP_THRESHOLD_";
constexpr const char* kTrimVariable = "MALLOC_TRIM_THRESHOLD_";

}  // namespace

void give_large_allocations_back() {
  // This process read its environment before main: limits set there are already in force.
  if (std::getenv(kThresholdVariable) != nullptr) return;
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeepAtTop));
  setenv(kThresholdVariable, std::to_string(kOwnPagesFrom).c_str(), 0);
  setenv(kTrimVariable, std::to_string(kKeepAtTop).c_str(), 0);
}

}  // namespace dornak::heap

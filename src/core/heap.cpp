// glibc's malloc tuned to give screen-sized buffers back when freed.
#include "core/heap.h"

#include <malloc.h>

#include <cstdlib>
#include <string>

namespace dornak::heap {

namespace {

// glibc's own name for the limit; the web engine's processes read it when they start.
constexpr const char* kThresholdVariable = "MALLOC_MMAP_THRESHOLD_";

}  // namespace

void give_large_allocations_back() {
  // This process read its environment before main: a limit set there is already in force.
  if (std::getenv(kThresholdVariable) != nullptr) return;
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
  setenv(kThresholdVariable, std::to_string(kOwnPagesFrom).c_str(), 0);
}

}  // namespace dornak::heap

// A screen-sized buffer freed after a capture goes back to the system, also when another of the
// same size was freed before it (glibc would otherwise serve the second from its heap and keep
// those pages), and the web engine's processes inherit the same limit.
#include "core/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace dornak {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnMalloc = true;  // the sanitizer's allocator stands in for glibc's
#else
constexpr bool kOwnMalloc = false;
#endif

TEST(Heap, ScreenSizedBuffersGetPagesOfTheirOwnAfterAnotherWasFreed) {
  if (kOwnMalloc) GTEST_SKIP() << "glibc's malloc is not in use";
  heap::give_large_allocations_back();
  constexpr std::size_t kFrame = 1920 * 1080 * 4;
  for (int round = 0; round < 3; ++round) {
    const std::size_t mapped_before = mallinfo2().hblkhd;
    void* frame = std::malloc(kFrame);
    ASSERT_NE(frame, nullptr);
    std::memset(frame, round, kFrame);
    EXPECT_GE(mallinfo2().hblkhd, mapped_before + kFrame) << "round " << round << " came from the heap";
    std::free(frame);
    EXPECT_LT(mallinfo2().hblkhd, mapped_before + kFrame) << "round " << round << " kept its pages";
  }
  const char* inherited = std::getenv("MALLOC_MMAP_THRESHOLD_");
  ASSERT_NE(inherited, nullptr);
  EXPECT_EQ(std::string(inherited), std::to_string(heap::kOwnPagesFrom));
}

}  // namespace
}  // namespace dornak

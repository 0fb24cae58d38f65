// How the program's processes hand freed memory back to the system.
//
// glibc serves a large allocation from its own pages (mmap) and unmaps them when it is freed, but
// after such a free it raises that limit up to 32 MiB, so that the next screen-sized buffers (a
// frozen 1080p display is 8 MiB, a canvas, a window's backing store) come from the heap, whose
// freed pages stay with the process once other allocations lie above them. Captures come one
// after the other and then stop for hours: what one of them needed must go back when it is done.
#pragma once

#include <cstddef>

namespace dornak::heap {

// Allocations from this size up get pages of their own, given back when freed; smaller ones (the
// web engine's paint tiles, 1 MiB, among them) stay in the heap, where their reuse is cheap.
inline constexpr std::size_t kOwnPagesFrom = 2 * 1024 * 1024;

// Free memory at the heap's top is handed back once it exceeds this, twice the limit above, as
// glibc's own adjustment would set it: at its default of 128 KiB every free near the top would
// shrink the heap and the next allocation grow it again, page faults on every paint.
inline constexpr std::size_t kKeepAtTop = 2 * kOwnPagesFrom;

// Fixes both for this process and, through the environment they inherit, for the processes
// it starts (the web engine's): call it first thing, before any thread or child exists. A limit
// that the environment already sets is left as it is.
void give_large_allocations_back();

}  // namespace dornak::heap

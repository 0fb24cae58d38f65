// What the shell and its web process extension (page_extension.cpp) say to each other when a page
// asks for a stored image's pixels: the user message's name. The request carries the image's id
// (uint32); the answer the size as (width, height, bytes) with the memory as a file descriptor, or
// a string, the text the page's request rejects with.
#pragma once

namespace dornak::shell {

inline constexpr const char* kPixelsMessage = "dornak-pixels";

}  // namespace dornak::shell

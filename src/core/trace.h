// Stage instants of the hot paths for the benchmarks. With the environment variable DORNAK_TRACE
// set to a non-empty value, `mark` writes one line "trace <name> <milliseconds since the epoch>"
// to standard output; without it, nothing is written and a mark costs one test of a flag.
#pragma once

#include <string_view>

namespace dornak::trace {

bool enabled();
void mark(std::string_view name);

}  // namespace dornak::trace

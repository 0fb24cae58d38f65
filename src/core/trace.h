// Stage instants of the hot paths for the benchmarks. In a build configured with DORNAK_TRACE=ON,
// `mark` writes one line "trace <name> <milliseconds since the epoch>" to standard output; in any
// other build nothing is written and a mark costs one test of a constant.
#pragma once

#include <string_view>

namespace dornak::trace {

bool enabled();
void mark(std::string_view name);

}  // namespace dornak::trace

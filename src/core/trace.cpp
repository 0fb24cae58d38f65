// Stage instants for the benchmarks.
#include "core/trace.h"

#include <chrono>
#include <cstdio>

namespace dornak::trace {

bool enabled() {
#ifdef DORNAK_TRACE_STAGES
  return true;
#else
  return false;
#endif
}

void mark(std::string_view name) {
  if (!enabled()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  // One write per line: lines of several threads never mix.
  std::printf("trace %.*s %.3f\n", static_cast<int>(name.size()), name.data(), ms);
  std::fflush(stdout);
}

}  // namespace dornak::trace

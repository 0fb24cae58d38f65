// Stage instants for the benchmarks.
#include "core/trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace dornak::trace {

bool enabled() {
  static const bool on = [] {
    const char* value = std::getenv("DORNAK_TRACE");
    return value != nullptr && *value != '\0';
  }();
  return on;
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

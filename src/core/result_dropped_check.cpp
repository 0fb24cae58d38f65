// Not part of any program: the build compiles it to see a dropped Result refused (and, with
// DORNAK_READ_RESULT, the same lines reading it accepted), so that the rule cannot be lost unseen.
#include "core/result.h"

namespace {

dornak::Result<int> answer() { return 42; }
dornak::Result<void> done() { return {}; }

}  // namespace

int main() {
#ifdef DORNAK_READ_RESULT
  if (!done()) return 1;
  return answer().value_or(0) == 42 ? 0 : 1;
#else
  done();
  answer();
  return 0;
#endif
}

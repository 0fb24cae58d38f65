// A disk that is full after a given number of bytes, for tests of writes that fail halfway.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace dornak::testing {

// While it lives, a write that would make a file of this process longer than `bytes` fails
// with EFBIG (SIGXFSZ is ignored), as a write to a full disk fails with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

}  // namespace dornak::testing

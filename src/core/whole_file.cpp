// Whole-file writes through a temporary file and a rename.
#include "core/whole_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace dornak::whole_file {

namespace {

// The fault of the tests: bytes a file may take before its writes fail, or -1.
std::atomic<long long> fault_bytes{-1};
std::atomic<int> fault_error{0};
std::function<void()> fault_hook;  // set and cleared by the test's thread while no write runs

std::error_code os_error(int error) { return {error, std::generic_category()}; }

}  // namespace

// The budget is read once per call and counts that call's bytes. With a budget of 4096 and 12305
// bytes, at most 4096 are written, and the round that finds `written` at 4096 fails. Data no
// longer than the budget goes through, and empty data never enters the loop.
std::error_code write_all(int fd, std::span<const std::byte> bytes) {
  const long long budget = fault_bytes.load();
  std::size_t written = 0;
  while (written < bytes.size()) {
    std::size_t chunk = bytes.size() - written;
    if (budget >= 0) {
      if (written >= static_cast<std::size_t>(budget)) {
        if (fault_hook) fault_hook();
        return os_error(fault_error.load());
      }
      chunk = std::min(chunk, static_cast<std::size_t>(budget) - written);
    }
    const ssize_t n = ::write(fd, bytes.data() + written, chunk);
    if (n < 0) {
      // The interruption came before any byte was taken, so the same chunk is tried again.
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code replace_whole(const std::filesystem::path& target, std::span<const std::byte> bytes,
                              const Options& options) {
  // A name of its own for every write (".settings.json.XXXXXX.tmp"), beside the file it replaces.
  constexpr int kSuffix = 4;  // ".tmp"
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX.tmp")).string();
  // The X's are filled in inside `temporary` itself, so the string holds the real name from here
  // on.
  const int fd = ::mkostemps(temporary.data(), kSuffix, O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  // The error code is built before this runs, so close and unlink are free to overwrite errno.
  auto failed = [&](std::error_code error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return error;
  };

  mode_t mode = 0;
  struct stat existing {};
  if (options.mode) {
    mode = *options.mode;
  } else if (options.keep_mode && ::stat(target.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // mkostemps creates the file with mode 0600, so the wanted bits have to be set explicitly.
  if (::fchmod(fd, mode) != 0) return failed(os_error(errno));
  if (auto error = write_all(fd, bytes)) return failed(error);
  if (options.sync && ::fsync(fd) != 0) return failed(os_error(errno));
  // `failed` is not used from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return os_error(error);
  }
  if (options.before_rename) options.before_rename(temporary);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return os_error(error);
  }
  return {};
}

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

namespace testing {

WriteFault::WriteFault(std::size_t bytes, int error, std::function<void()> at_fault) {
  fault_hook = std::move(at_fault);
  fault_error = error;
  // Stored last, because a budget of 0 or more switches the fault on, and write_all then uses the
  // hook and the error.
  fault_bytes = static_cast<long long>(bytes);
}

WriteFault::~WriteFault() {
  fault_bytes = -1;
  fault_hook = nullptr;
}

}  // namespace testing

}  // namespace dornak::whole_file

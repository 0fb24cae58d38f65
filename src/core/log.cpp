// The log's line format, file rotation and the process-wide logger.
#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace dornak::logging {

namespace {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

struct Logger {
  std::mutex mutex;
  std::unique_ptr<LogFile> file;
  Sink sink;
  bool to_stdout = true;
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: threads may log during exit
  return *instance;
}

// One record is one line: a line feed or carriage return inside a message is written as the two
// characters "\n" or "\r", so that no message can start a line that looks like a record of its own.
std::string one_line(std::string_view message) {
  if (message.find_first_of("\n\r") == std::string_view::npos) return std::string(message);
  std::string out;
  out.reserve(message.size() + 8);
  for (const char c : message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string format_line(std::time_t utc, std::string_view target, Level level, std::string_view message) {
  std::tm tm{};
  gmtime_r(&utc, &tm);
  // fmt's integer formatting never consults the locale, unlike strftime and iostreams.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), one_line(message));
}

LogFile::LogFile(std::filesystem::path path, std::size_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {
  open_fresh(false);
  if (file_ != nullptr && size_ >= max_bytes_) rotate();
}

LogFile::~LogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void LogFile::open_fresh(bool truncate) {
  // "e": close on exec, so that the restarted program and children never inherit the log.
  file_ = std::fopen(path_.c_str(), truncate ? "we" : "ae");
  size_ = 0;
  if (file_ == nullptr) return;
  struct stat st {};
  if (fstat(fileno(file_), &st) == 0) size_ = static_cast<std::size_t>(st.st_size);
}

void LogFile::rotate() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  open_fresh(true);
}

void LogFile::append(std::string_view line) {
  const std::size_t length = line.size() + 1;
  if (file_ == nullptr) return;
  if (size_ > 0 && size_ + length > max_bytes_) rotate();
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
  size_ += length;
}

void init(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto file = std::make_unique<LogFile>(folder / kFileName, kMaxFileBytes);
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  l.file = file->is_open() ? std::move(file) : nullptr;
}

void set_sink(Sink sink) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  l.sink = std::move(sink);
}

void set_stdout(bool enabled) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  l.to_stdout = enabled;
}

void write(Level level, std::string_view target, std::string_view message) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  if (l.sink) {  // a test's sink sees every level
    l.sink(Record{level, target, message});
    return;
  }
  if (level == Level::Debug || level == Level::Trace) return;
  const std::string line = format_line(std::time(nullptr), target, level, message);
  if (l.to_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (l.file) l.file->append(line);
}

}  // namespace dornak::logging

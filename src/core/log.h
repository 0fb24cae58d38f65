// The log: records at Info and above go to standard output and to a size-limited file.
//
// Line format: [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message, date and time in UTC.
// Before a record would make a non-empty file larger than the limit, the file is deleted and
// begun anew; a file already at the limit when the log opens is begun anew too. One lock makes
// every record whole, from any thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace dornak::logging {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::size_t kMaxFileBytes = 40000;
inline constexpr std::string_view kFileName = "Dornak.log";

// One formatted line without its line feed.
std::string format_line(std::time_t utc, std::string_view target, Level level, std::string_view message);

// The log file with its rotation rule. Not locked by itself; Logger holds the lock.
class LogFile {
 public:
  LogFile(std::filesystem::path path, std::size_t max_bytes);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool is_open() const { return file_ != nullptr; }
  // Appends `line` plus a line feed, rotating first when the file would grow past the limit.
  void append(std::string_view line);
  std::size_t size() const { return size_; }

 private:
  void open_fresh(bool truncate);
  void rotate();

  std::filesystem::path path_;
  std::size_t max_bytes_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

// Where records go. Tests install their own sink to look at records.
struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};
using Sink = std::function<void(const Record&)>;

// Starts logging to standard output and to `folder`/Dornak.log (the folder is created).
// Before init, records go to standard output only.
void init(const std::filesystem::path& folder);
// Replaces every output by `sink`, which sees Debug records too (nullptr restores the outputs); for tests.
void set_sink(Sink sink);
// Whether standard output receives records (on by default).
void set_stdout(bool enabled);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

// The target of records of the application itself; modules append "::module".
inline constexpr std::string_view kAppTarget = "tarnwick_lib";

// The name of a module's target, made at compile time: kAppTarget, "::" and the module's path.
template <std::size_t N>
struct TargetName {
  consteval TargetName(const char (&path)[N]) {
    std::size_t i = 0;
    for (char c : kAppTarget) text[i++] = c;
    text[i++] = ':';
    text[i++] = ':';
    for (std::size_t k = 0; k + 1 < N; ++k) text[i++] = path[k];
  }
  char text[kAppTarget.size() + 2 + N - 1]{};
};

// The log target of a module: target<"notify::platform"> is "tarnwick_lib::notify::platform".
template <TargetName Name>
inline constexpr std::string_view target{Name.text, sizeof(Name.text)};

}  // namespace dornak::logging

// A test's own folder, and reading and writing whole files in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dornak::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. `prefix` names it, so that a folder left behind by a crash says whose it was.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "dornak-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
// A file of the source tree, by its path from the tree's top ("contract/bridge.json").
std::string source_file(std::string_view relative);
// Writes `bytes` as the whole file, making its folder first.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dornak::testing

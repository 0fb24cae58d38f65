// Scratch folders and whole files for the tests.
#include "support/scratch.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace dornak::testing {

namespace fs = std::filesystem;

// Makes and removes a test's folder and moves whole files in and out of memory. The constructor
// fixes the path that the destructor later removes with its contents. The free functions open
// files in binary, so bytes pass unchanged.
ScratchDir::ScratchDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // With ec, a failed removal is not thrown out of the destructor.
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string source_file(std::string_view relative) { return read_file(fs::path(DORNAK_SOURCE_DIR) / relative); }

void write_file(const fs::path& path, std::string_view bytes) {
  // A bare file name has no parent folder to make.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dornak::testing

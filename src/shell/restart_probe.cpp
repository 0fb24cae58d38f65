// Test helper: a program that restarts itself once through the shell and reports each start on
// standard output ("start 0", "start 1"), so that a test sees execv in place at work. Given a
// folder, it logs there as the program does and reports in the restarted process how many of its
// descriptors name the log file before and after its own logging starts ("log 0 then 1").
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "shell/gtk_shell.h"

namespace {

int descriptors_naming(const std::filesystem::path& file) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(entry.path(), link_error);
    if (!link_error && std::filesystem::equivalent(target, file, link_error) && !link_error) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dornak;
  const int generation = argc > 1 ? std::stoi(argv[1]) : 0;
  const std::string log_folder = argc > 2 ? argv[2] : "";
  std::printf("start %d pid %d\n", generation, static_cast<int>(getpid()));
  if (!log_folder.empty()) {
    const auto file = std::filesystem::path(log_folder) / "Dornak.log";
    const int inherited = std::filesystem::exists(file) ? descriptors_naming(file) : 0;
    logging::set_stdout(false);
    logging::init(log_folder);
    logging::info("restart_probe", "Start {}", generation);
    std::printf("log %d then %d\n", inherited, descriptors_naming(file));
  }
  std::fflush(stdout);
  if (!gtk_init_check(&argc, &argv)) return 3;
  shell::GtkShellOptions options{.argv = {argv[0], std::to_string(generation + 1)}};
  if (!log_folder.empty()) options.argv.push_back(log_folder);
  shell::GtkShell shell(std::move(options));
  if (!shell.create_window("editor", shell::WindowOptions{.hidden = true})) return 4;
  if (generation >= 1) return 0;
  auto restarted = shell.restart();  // returns only when it failed
  std::printf("restart failed: %s\n", restarted.error().c_str());
  return 2;
}

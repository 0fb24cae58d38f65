// Test helper: a program that restarts itself once through the shell and reports each start on
// standard output ("start 0", "start 1"), so that a test sees execv in place at work.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/gtk_shell.h"

int main(int argc, char** argv) {
  using namespace dornak;
  const int generation = argc > 1 ? std::stoi(argv[1]) : 0;
  std::printf("start %d pid %d\n", generation, static_cast<int>(getpid()));
  std::fflush(stdout);
  if (!gtk_init_check(&argc, &argv)) return 3;
  shell::GtkShell shell(shell::GtkShellOptions{.argv = {argv[0], std::to_string(generation + 1)}});
  if (!shell.create_window("editor", shell::WindowOptions{.hidden = true})) return 4;
  if (generation >= 1) return 0;
  auto restarted = shell.restart();  // returns only when it failed
  std::printf("restart failed: %s\n", restarted.error().c_str());
  return 2;
}

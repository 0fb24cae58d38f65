// The bundle replacement on Linux: unpack beside, check the layout, exchange, else move, else move
// with administrator rights; the installed version survives every failure.
#include "updater/bundle.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "updater/archive.h"
#include "updater/config.h"

extern char** environ;

namespace dornak::updater {
namespace {

namespace fs = std::filesystem;

// The updater component's own log target, apart from the update service's.
constexpr std::string_view kInstallLogTarget = logging::target<"updater::install">;

bool is_permission_error(int error) { return error == EACCES || error == EPERM; }

std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool exists_no_follow(const fs::path& p) { return lstat_of(p).has_value(); }

// A regular file (not a link to one) named `name` directly in `folder`.
bool carries_marker(const fs::path& folder) {
  auto st = lstat_of(folder / kInstallMarkerFile);
  return st && S_ISREG(st->st_mode);
}

// A regular file (not a link) that its owner may execute.
bool is_executable_file(const fs::path& p) {
  auto st = lstat_of(p);
  return st && S_ISREG(st->st_mode) && (st->st_mode & S_IXUSR) != 0;
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Waits for a spawned program; its exit status, or -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int spawn_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return wait_for(pid);
}

// A fresh folder `prefix` + six random characters in `base`.
Result<fs::path, UpdaterError> make_work_dir(const fs::path& base, std::string_view prefix) {
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return tl::unexpected(UpdaterError::system(errno));
  return fs::path(pattern);
}

// After a failed move with the installed folder gone: the parked version goes to the
// "(previous version)" name beside the installation or in the home folder; the answer is where it
// is now, or none when there was nothing to save.
std::optional<fs::path> keep_previous(const fs::path& install_path, const fs::path& backup_dir,
                                      const fs::path& backup_path, const BundleOps& ops) {
  if (exists_no_follow(install_path) || !exists_no_follow(backup_path)) {
    remove_tree(backup_dir);
    return std::nullopt;
  }
  std::vector<fs::path> candidates;
  if (install_path.has_parent_path()) candidates.push_back(install_path.parent_path());
  if (const char* home = g_get_home_dir()) candidates.emplace_back(home);
  const std::string name = previous_version_name(install_path);
  for (const auto& folder : candidates) {
    const fs::path candidate = folder / name;
    if (exists_no_follow(candidate)) continue;
    if (ops.rename(backup_path, candidate) == 0) {
      remove_tree(backup_dir);
      return candidate;
    }
  }
  return backup_path;
}

}  // namespace

// The new folder takes the owner, group and mode of the one it replaces, not those of the user who
// downloaded it.
const char kPrivilegedMoveScript[] =
    "new=$1; cur=$2; bak=$3\n"
    "chown -R -h --reference=\"$cur\" -- \"$new\" && chmod --reference=\"$cur\" -- \"$new\" || exit\n"
    "mv -f -T -- \"$cur\" \"$bak\" || exit\n"
    "if ! mv -f -T -- \"$new\" \"$cur\"; then mv -f -T -- \"$bak\" \"$cur\"; exit 1; fi\n"
    "rm -rf -- \"$bak\"\n";

std::vector<std::string> privileged_argv(const PrivilegedMove& move) {
  return {"pkexec",
          "/bin/sh",
          "-c",
          kPrivilegedMoveScript,
          "dornak-update",
          move.new_bundle.string(),
          move.install_path.string(),
          move.backup_path.string()};
}

BundleOps system_bundle_ops() {
  BundleOps ops;
  ops.exchange = [](const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  };
  ops.rename = [](const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  ops.run_privileged = [](const PrivilegedMove& move) -> Result<void> {
    const int status = spawn_and_wait(privileged_argv(move));
    if (status == 0) return {};
    if (status < 0) return fail("pkexec konnte nicht gestartet werden");
    if (status == 126 || status == 127) return fail("Anmeldung als Administrator abgelehnt oder abgebrochen");
    return fail(fmt::format("Verschieben mit Administratorrechten mit Status {} beendet", status));
  };
  return ops;
}

std::string previous_version_name(const fs::path& install_path) {
  const fs::path name = install_path.filename();
  return name.stem().string() + " (previous version)" + name.extension().string();
}

Result<void, UpdaterError> replace_bundle(const fs::path& install_path, std::span<const std::uint8_t> archive,
                                          const std::string& program_name, const BundleOps& ops) {
  // 1. The installed folder, its file system, and its marker.
  const auto bundle = lstat_of(install_path);
  if (!bundle) return tl::unexpected(UpdaterError::system(errno));
  if (!S_ISDIR(bundle->st_mode) || !carries_marker(install_path)) {
    return tl::unexpected(UpdaterError::system_message(
        fmt::format("Der Ordner {} ist kein Dornak-Programmordner ({} fehlt) und wird nicht ersetzt",
                    install_path.string(), kInstallMarkerFile)));
  }

  // 2. A base folder on the same file system, so that putting the new folder in place is a rename.
  std::optional<fs::path> base;
  std::vector<fs::path> candidates;
  std::error_code ec;
  if (auto tmp = fs::temp_directory_path(ec); !ec) candidates.push_back(tmp);
  if (install_path.has_parent_path()) candidates.push_back(install_path.parent_path());
  for (const auto& c : candidates) {
    struct stat st {};
    if (::stat(c.c_str(), &st) == 0 && st.st_dev == bundle->st_dev) {
      base = c;
      break;
    }
  }
  if (!base) return tl::unexpected(UpdaterError::temp_dir_elsewhere());

  // 3. The working folders.
  auto backup_dir = make_work_dir(*base, "dornak_current_app");
  if (!backup_dir) return tl::unexpected(backup_dir.error());
  auto extract_dir = make_work_dir(*base, "dornak_updated_app");
  if (!extract_dir) {
    remove_tree(*backup_dir);
    return tl::unexpected(extract_dir.error());
  }
  const fs::path backup_path = *backup_dir / "current_app";
  auto clear_up = [&]() {
    remove_tree(*extract_dir);
    remove_tree(*backup_dir);
  };

  // 4. Unpack, and 5. check the layout: the archive must hold one application folder, marked as such.
  if (auto unpacked = unpack_archive(archive, *extract_dir); !unpacked) {
    clear_up();
    return tl::unexpected(unpacked.error());
  }
  if (!carries_marker(*extract_dir)) {
    clear_up();
    return tl::unexpected(UpdaterError::system_message(
        fmt::format("Das Archiv enthält keinen Dornak-Programmordner ({} fehlt); die installierte Version bleibt",
                    kInstallMarkerFile)));
  }
  // The folder must hold the program that the restart runs, or the swap would leave nothing to start.
  if (!program_name.empty() && !is_executable_file(*extract_dir / program_name)) {
    clear_up();
    return tl::unexpected(UpdaterError::system_message(
        fmt::format("Das Archiv enthält das Programm {} nicht als ausführbare Datei; die installierte Version bleibt",
                    program_name)));
  }
  if (::chmod(extract_dir->c_str(), 0755) != 0) {
    const int error = errno;
    clear_up();
    return tl::unexpected(UpdaterError::system(error));
  }

  // 6. Exchange in one step; 7. else two renames; 8. else the renames with administrator rights.
  bool placed = false;
  bool needs_admin = false;
  int move_error = 0;
  if (const int error = ops.exchange(*extract_dir, install_path); error == 0) {
    placed = true;
  } else if (is_permission_error(error)) {
    needs_admin = true;
  } else {
    logging::debug(kInstallLogTarget, "cannot swap the app bundles ({}), moving them instead",
                   std::error_code(error, std::system_category()).message());
    if (const int away = ops.rename(install_path, backup_path); away != 0) {
      move_error = away;
    } else if (const int in = ops.rename(*extract_dir, install_path); in != 0) {
      ops.rename(backup_path, install_path);
      move_error = in;
    } else {
      placed = true;
    }
    if (move_error != 0 && is_permission_error(move_error)) needs_admin = true;
  }

  if (needs_admin) {
    logging::debug(kInstallLogTarget, "app installation needs admin privileges");
    auto privileged = ops.run_privileged({*extract_dir, install_path, backup_path});
    if (privileged) {
      placed = true;
    } else {
      logging::error(kInstallLogTarget, "failed to move the new app into place: {}", privileged.error());
      remove_tree(*extract_dir);
      if (auto left_at = keep_previous(install_path, *backup_dir, backup_path, ops)) {
        return tl::unexpected(UpdaterError::restore_failed(left_at->string()));
      }
      return tl::unexpected(UpdaterError::system_message("Failed to move the new app into place"));
    }
  } else if (!placed) {
    remove_tree(*extract_dir);
    if (exists_no_follow(install_path)) {
      remove_tree(*backup_dir);
      return tl::unexpected(UpdaterError::system(move_error));
    }
    logging::error(kInstallLogTarget, "failed to install the update: {}",
                   std::error_code(move_error, std::system_category()).message());
    const auto left_at = keep_previous(install_path, *backup_dir, backup_path, ops);
    return tl::unexpected(UpdaterError::restore_failed(left_at.value_or(backup_path).string()));
  }

  // 9. Refresh the folder's time, drop the previous version and the working folders.
  spawn_and_wait({"touch", install_path.string()});
  clear_up();
  return {};
}

}  // namespace dornak::updater

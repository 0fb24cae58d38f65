// Putting a verified release in place of the installed application folder.
//
// The archive is unpacked into a fresh folder beside the installed one (on the same file system),
// its layout is checked, and the two folders are swapped with renameat2(RENAME_EXCHANGE); where the
// file system cannot exchange, two renames follow; where the user may not write, the same moves
// run once more with administrator rights through pkexec. A folder that does not carry the
// installation marker is never replaced: the program may sit in a shared folder such as /usr/bin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "core/result.h"
#include "updater/errors.h"

namespace dornak::updater {

// The three folders of a move with administrator rights, each handed over as an argument of its own.
struct PrivilegedMove {
  std::filesystem::path new_bundle;    // the unpacked release
  std::filesystem::path install_path;  // the installed folder
  std::filesystem::path backup_path;   // where the installed folder is parked meanwhile
};

// The system calls of a replacement; tests replace them to reach the fallbacks.
struct BundleOps {
  // Swaps two directory entries in one step; 0 or the errno value.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  // Renames `from` to `to`; 0 or the errno value.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
  // Runs the moves with administrator rights and waits for them; the error describes the failure.
  std::function<Result<void>(const PrivilegedMove&)> run_privileged;
};

// renameat2, rename(2) and pkexec.
BundleOps system_bundle_ops();

// The fixed shell program that pkexec runs; the folders arrive as its positional parameters $1 to $3.
extern const char kPrivilegedMoveScript[];
// The pkexec command line for `move`: the paths stand as arguments of their own, never inside the
// script text.
std::vector<std::string> privileged_argv(const PrivilegedMove& move);

// `name` without its extension, " (previous version)", then the extension.
std::string previous_version_name(const std::filesystem::path& install_path);

// Replaces the folder at `install_path` by the application folder in `archive`, which must hold
// the marker and `program_name` as an executable regular file (empty: not checked). On success the
// path holds the new version; on failure the installed version stays where it was or, when it
// could not be moved back, the error says where it was left.
Result<void, UpdaterError> replace_bundle(const std::filesystem::path& install_path,
                                          std::span<const std::uint8_t> archive, const std::string& program_name,
                                          const BundleOps& ops = system_bundle_ops());

}  // namespace dornak::updater

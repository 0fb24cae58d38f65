// Unpacking a release archive (gzip-compressed tar holding one application folder) from memory
// into a folder, so that nothing it holds can land outside that folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"
#include "updater/errors.h"

namespace dornak::updater {

// How much an archive may unpack to: a small gzip stream can expand without bound.
struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
};

// Unpacks `archive` into the existing folder `into`, dropping each entry's first path component
// (the application folder's own name in the archive). Directories, regular files, symbolic links
// and hard links are written with their permission bits (no set-id or sticky bits), their
// modification time, no owner and no extended attributes.
//
// Refused, with nothing written past the refusing entry: absolute paths, ".." components, links
// whose target lies outside `into`, writing through a link, hard links to symbolic links, device
// and pipe entries, and more than `limits.max_bytes` of file contents. Every warning of libarchive
// is a failure, and each file written must have the size its entry declares. A failure removes
// `into` with everything in it.
Result<void, UpdaterError> unpack_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
                                          const UnpackLimits& limits = {});

}  // namespace dornak::updater

// Kinds of files and file modes that only some systems have or let every
// process make (FIFOs and permission bits, which Windows lacks, and symbolic
// links, which it makes only with a privilege or in developer mode), for tests that check how the
// program meets them where they exist.
#pragma once

#include <filesystem>
#include <optional>

namespace oxtel::testing {

// Makes a FIFO at `path` (mode 0600); false where the system has none.
bool MakeFifo(const std::filesystem::path& path);

// The permission bits (mode & 07777) of `path`, a link followed; nullopt
// where the system keeps no such bits.
std::optional<unsigned> PermissionBits(const std::filesystem::path& path);

// Whether permission bits keep this process out of what they deny it:
// false for the superuser, and where the system has no such bits.
bool PermissionBitsApply();

enum class LinkTo { kFile, kDirectory };

// Makes `link` a symbolic link to `target` (kept as given: relative to the
// link's directory, absolute, or naming nothing), a directory link when
// `to` says so. False where the system makes none for this process (Windows
// without the privilege, Wine); a failure where links can be made throws
// std::filesystem::filesystem_error on POSIX systems.
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link,
                      LinkTo to = LinkTo::kFile);

}  // namespace oxtel::testing

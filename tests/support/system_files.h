// Kinds of files and file modes that only some systems have (FIFOs and
// permission bits, which Windows lacks), for tests that check how the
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

}  // namespace oxtel::testing

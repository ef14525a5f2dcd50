/*
 * Reports FIFOs and permission bits as absent, and makes symbolic links through the Win32 API,
 * checking on disk before it answers true.
 */
#include <windows.h>

#include "support/system_files.h"

namespace oxtel::testing {

bool MakeFifo(const std::filesystem::path&) { return false; }

std::optional<unsigned> PermissionBits(const std::filesystem::path&) { return std::nullopt; }

bool PermissionBitsApply() { return false; }

// Wine answers success and makes nothing, so the link is looked for after.
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link,
                      LinkTo to) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD flags = kUnprivileged | (to == LinkTo::kDirectory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  // Turns a/b into a\b, since a link keeps its target as written and Windows expects backslashes
  // there.
  const std::filesystem::path system_target = std::filesystem::path(target).make_preferred();
  const std::filesystem::path system_link = std::filesystem::path(link).make_preferred();
  if (!::CreateSymbolicLinkW(system_link.c_str(), system_target.c_str(), flags)) return false;
  const DWORD attributes = ::GetFileAttributesW(system_link.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing link would pass
  // the second.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace oxtel::testing

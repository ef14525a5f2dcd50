// What the Windows file system offers the other Windows files of util/os:
// the removal of a tree and of a file that the console control handler
// runs. Only the Windows files of util/os include it.
#pragma once

#include <windows.h>

#include <string_view>

#include "util/os/signals.h"

namespace oxtel::util::os {

// Removes `name` (one name) in the directory `parent` with everything below
// it, never following a junction or symbolic link (one at `name` is removed
// as a link), down to kMaxRemovalDepth levels; `space` holds the listings.
// Best effort. It allocates, which a console control handler may: the
// handler runs on a thread of its own while the others go on.
void RemoveTreeIn(HANDLE parent, std::wstring_view name, RemovalSpace& space);

// Removes the name `path` that is not a directory's. Best effort.
void RemoveFileNow(std::wstring_view path);

}  // namespace oxtel::util::os

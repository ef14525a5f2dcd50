// The read-only store of the message catalogues compiled into the program.
// Entries are named "plugin/i18n/resources/<locale>.all.json" and held as
// gzip streams; each read decompresses afresh and nothing is cached, since
// one catalogue is asked for per process.
//
// Thread safety: the store never changes, so every function may be called
// from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace oxtel::plugin::resources {

// The decompressed bytes of entry `name`. Backslashes in `name` count as "/"
// so that a path joined with either separator finds its entry; the look-up is
// otherwise exact (letter case included). Errors, showing `name` as written:
// "Asset <name> not found" and "Asset <name> can't read by error: <cause>".
util::Result<std::string> Asset(std::string_view name);

// Decompresses `data`, one gzip stream (members written back to back are
// read as one). A bad header, corrupt data, a checksum mismatch or a
// truncated stream gives "Read <name quoted>: <cause>"; `name` is used only
// in that text.
util::Result<std::string> bindataRead(std::string_view data, std::string_view name);

// The names of all entries, sorted.
std::vector<std::string> AssetNames();

}  // namespace oxtel::plugin::resources

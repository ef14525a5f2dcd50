// The read-only store of the message catalogues compiled into the program.
// Entries are named "plugin/i18n/resources/<locale>.all.json". Each is held
// twice: as the catalogue file, a gzip stream that each Asset read
// decompresses afresh, and as a table decoded at build time that Catalogue
// hands out for translating without decompressing or parsing anything.
//
// Thread safety: the store never changes, so every function may be called
// from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace oxtel::plugin::resources {

struct EmbeddedCatalogue;

// One decoded catalogue: a handle onto constant data, cheap to copy and
// valid for the life of the program. Its entries are those the catalogue
// reader (i18n::Bundle) makes of the file: the last of equal ids wins, a
// missing or null translation is empty.
class CatalogueTable {
 public:
  explicit CatalogueTable(const EmbeddedCatalogue& catalogue) : catalogue_(&catalogue) {}

  // The translation stored for `id` (possibly empty); nullopt when the
  // catalogue has no entry for it. Ids compare byte for byte.
  std::optional<std::string_view> Find(std::string_view id) const;
  // The number of entries.
  std::size_t size() const;

 private:
  const EmbeddedCatalogue* catalogue_;
};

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

// The decoded catalogue of entry `name`, found as Asset finds it; the only
// error is Asset's "Asset <name> not found".
util::Result<CatalogueTable> Catalogue(std::string_view name);

// The names of all entries, sorted.
std::vector<std::string> AssetNames();

}  // namespace oxtel::plugin::resources

/*
 * Serves catalogue data compiled into the program in two forms. Stored files are looked up by
 * entry name in a map built on first use and decompressed afresh on each request, while decoded
 * catalogues are searched in place, with neither the map nor zlib involved. Failures come back as
 * error results whose text names the entry asked for.
 */
#include "plugin/resources/i18n_resources.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <map>

#include "plugin/resources/embedded_blocks.h"
#include "util/strings.h"

namespace oxtel::plugin::resources {
namespace {

using Bindata = std::map<std::string, EmbeddedBlock, std::less<>>;

// Built on the first call and only read afterwards. The map copies the names but not the bytes,
// which stay in static storage.
const Bindata& bindata() {
  static const Bindata store = [] {
    Bindata map;
    for (const EmbeddedBlock& block : EmbeddedBlocks()) map.emplace(block.name, block);
    return map;
  }();
  return store;
}

std::string ReadError(std::string_view name, std::string_view cause) {
  return "Read " + util::Quote(name) + ": " + std::string(cause);
}

std::string ZlibCause(const z_stream& stream) {
  return std::string("gzip: ") + (stream.msg != nullptr ? stream.msg : "invalid data");
}

// Owns an inflate state so that every return path releases it.
class Inflater {
 public:
  // 15 is the largest window, and adding 16 makes zlib accept only a gzip header, so a bare zlib
  // or deflate stream is refused.
  Inflater() { ok_ = inflateInit2(&stream_, 15 + 16) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  // A copy would share the inflate state and release it twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

// Inflates 16 KiB at a time until the input is used up, joining the output of consecutive gzip
// members. Nothing partial is returned: an error at any point drops what was already decoded.
util::Result<std::string> bindataRead(std::string_view data, std::string_view name) {
  if (data.empty()) return util::Fail(ReadError(name, "EOF"));
  Inflater inflater;
  if (!inflater.ok()) return util::Fail(ReadError(name, "gzip: cannot start decompression"));
  z_stream& stream = inflater.stream();

  // zlib counts input in 32-bit units; feed larger data in pieces.
  constexpr std::size_t kMaxFeed = std::size_t{1} << 30;
  std::string_view pending = data;
  std::string out;
  unsigned char chunk[16384];
  for (;;) {
    // Refilled only once zlib has used up the previous piece: 2.5 GiB would go in as 1, 1 and 0.5
    // GiB.
    if (stream.avail_in == 0 && !pending.empty()) {
      const std::size_t feed = std::min(pending.size(), kMaxFeed);
      stream.next_in = reinterpret_cast<const Bytef*>(pending.data());
      stream.avail_in = static_cast<uInt>(feed);
      pending.remove_prefix(feed);
    }
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    const int result = inflate(&stream, Z_NO_FLUSH);
    // Appended before the result is looked at, since the call that reports the end of the stream
    // may also deliver its last bytes.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - stream.avail_out);
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0 && pending.empty()) return out;
      // Another member follows; it must carry a header of its own.
      if (inflateReset(&stream) != Z_OK) return util::Fail(ReadError(name, ZlibCause(stream)));
      continue;
    }
    // No progress with no input left means the stream was cut short. With input still pending, the
    // same code only asks for the next round.
    if (result == Z_BUF_ERROR && stream.avail_in == 0 && pending.empty()) {
      return util::Fail(ReadError(name, "unexpected EOF"));
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      return util::Fail(ReadError(name, ZlibCause(stream)));
    }
  }
}

util::Result<std::string> Asset(std::string_view name) {
  const std::string canonical = util::ReplaceAll(name, "\\", "/");
  const Bindata& store = bindata();
  const auto entry = store.find(canonical);
  if (entry == store.end()) return util::Fail("Asset " + std::string(name) + " not found");
  const EmbeddedBlock& block = entry->second;
  auto bytes = bindataRead(std::string_view(reinterpret_cast<const char*>(block.data), block.size),
                           block.name);
  if (!bytes) {
    return util::Fail("Asset " + std::string(name) +
                      " can't read by error: " + bytes.error().message);
  }
  return bytes;
}

std::optional<std::string_view> CatalogueTable::Find(std::string_view id) const {
  const std::string_view pool = CataloguePool();
  const auto text = [&pool](std::uint32_t offset, std::uint32_t size) {
    return pool.substr(offset, size);
  };
  const CatalogueEntry* const first = catalogue_->entries;
  const CatalogueEntry* const last = first + catalogue_->count;
  // The search gives the first id not below the key, hence the equality check after it: among "a"
  // and "c", "b" lands on "c". An entry without a translation yields an empty view, not nullopt.
  const CatalogueEntry* const found =
      std::lower_bound(first, last, id, [&text](const CatalogueEntry& entry, std::string_view key) {
        return text(entry.id_offset, entry.id_size) < key;
      });
  if (found == last || text(found->id_offset, found->id_size) != id) return std::nullopt;
  return text(found->translation_offset, found->translation_size);
}

std::size_t CatalogueTable::size() const { return catalogue_->count; }

util::Result<CatalogueTable> Catalogue(std::string_view name) {
  const std::string canonical = util::ReplaceAll(name, "\\", "/");
  for (const EmbeddedCatalogue& catalogue : EmbeddedCatalogues()) {
    if (catalogue.name == canonical) return CatalogueTable(catalogue);
  }
  return util::Fail("Asset " + std::string(name) + " not found");
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (const auto& [name, block] : bindata()) names.push_back(name);
  return names;
}

}  // namespace oxtel::plugin::resources

// A plain extraction with libzip: entries in central-directory order, data
// streamed to files; names that are absolute or climb out of the destination
// are refused.
#include "plugin/commands/unzip.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "util/strings.h"

namespace oxtel::plugin::commands {
namespace {

namespace fs = std::filesystem;

// zip_discard closes the archive without writing anything back, which suits one opened read-only.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Compares whole path parts, so "a..b/c" passes while "a/../b" is refused, although it would
// resolve to a place inside.
bool staysInside(const fs::path& name) {
  if (name.is_absolute()) return false;
  for (const auto& part : name) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

util::Status unzip(const std::string& zipFilename, const std::string& destPath) {
  int error = 0;
  // ZIP_CHECKCONS makes libzip run extra consistency checks and refuse to open an archive that
  // fails them.
  std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open(zipFilename.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) return util::Fail("cannot open " + util::Quote(zipFilename));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), 0);
    if (raw == nullptr) return util::Fail("cannot read an entry of " + util::Quote(zipFilename));
    const std::string name = raw;
    // A backslash is an ordinary character in a POSIX path, so staysInside would see "..\x" as one
    // harmless-looking part; hence the separate test. Refusing empty names also keeps name.back()
    // below valid.
    if (name.empty() || name.find('\\') != std::string::npos || !staysInside(name)) {
      return util::Fail("entry " + util::Quote(name) + " is outside the destination");
    }
    const fs::path target = fs::path(destPath) / name;
    std::error_code failed;
    // A trailing slash marks a directory entry, which has no data to extract.
    if (name.back() == '/') {
      fs::create_directories(target, failed);
      if (failed) return util::Fail(failed.message());
      continue;
    }
    // An archive may list a file without an entry for its directory, so the parents are made here;
    // existing ones are no error.
    fs::create_directories(target.parent_path(), failed);
    if (failed) return util::Fail(failed.message());
    std::unique_ptr<zip_file_t, EntryCloser> entry(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!entry) return util::Fail("cannot open entry " + util::Quote(name));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return util::Fail("cannot create " + util::Quote(target.string()));
    char buffer[64 * 1024];
    for (;;) {
      const zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
      if (got < 0) return util::Fail("cannot read entry " + util::Quote(name));
      if (got == 0) break;
      out.write(buffer, static_cast<std::streamsize>(got));
    }
    // Closing flushes the buffered data, so a full disk may show only now. Stream errors persist,
    // so this one test also covers the writes in the loop.
    out.close();
    if (!out) return util::Fail("cannot write " + util::Quote(target.string()));
  }
  return {};
}

}  // namespace oxtel::plugin::commands

/*
 * Writes the JSON record of an extraction, reads it back, and compares it with the tree on disk.
 * ManifestWriter builds the text by hand and flushes it in pieces, so the whole document is not
 * held in memory; ReadManifest parses it and takes the file's own modification time as `written`.
 * CompareWithTree walks the recorded directories, then the files, opening paths part by part from
 * a directory handle, and uses `written` to decide which files need no reading.
 */
#include "plugin/archive/manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "host/common/crypto/sha256.h"
#include "plugin/archive/work_directory.h"
#include "util/os/file_system.h"
#include "util/utc_time.h"

namespace oxtel::plugin::archive {

namespace os = util::os;

namespace {

// Manifests larger than this are no manifest of this program's.
constexpr std::size_t kMaxManifestBytes = std::size_t{256} << 20;
constexpr std::size_t kFlushBytes = 64 * 1024;

constexpr os::OpenOptions kReadNoLink{.follow_link = false};

// Lets the JSON library quote and escape the text. Invalid UTF-8 is replaced, where dump would
// throw by default.
std::string quoted(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Works on a duplicate of `root`, so the caller owns the result and `root` stays open. For "a/b/c"
// it opens a, then b, and `leaf` is "c"; for "c" the duplicate itself is returned. On failure
// `leaf` is left as it was.
std::optional<os::Handle> OpenParentOf(const os::Handle& root, std::string_view path,
                                       std::string& leaf) {
  auto copy = os::Files().Duplicate(root);
  if (!copy) return std::nullopt;
  os::Handle current = std::move(*copy);
  for (;;) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
      leaf = std::string(path);
      return current;
    }
    auto next = OpenDirectoryIn(current, std::string(path.substr(0, slash)));
    if (!next) return std::nullopt;
    current = std::move(*next);
    path.remove_prefix(slash + 1);
  }
}

namespace {

// Whether the file `name` in `parent` is a regular file of `expected` size
// and digest. One that also has the recorded modification time, which is
// older than the manifest (`written`), is not read.
bool unchanged(const os::Handle& parent, const std::string& name, const ManifestFile& expected,
               std::int64_t written) {
  os::FileSystem& files = os::Files();
  const auto file = files.OpenAt(parent, name, kReadNoLink);
  // What cannot be opened, read or hashed counts as changed, so it is reported and not taken for
  // untouched.
  if (!file) return false;
  const auto status = files.Info(*file);
  if (!status || status->type != os::FileType::kRegular || status->size != expected.size) {
    return false;
  }
  // A recorded time of 0 rules the shortcut out. With the manifest written at 200, a file recorded
  // and found at 100 is not read, but one at 200 is, since a later edit could carry the same time.
  if (expected.modified != 0 && status->modified == expected.modified &&
      expected.modified < written) {
    return true;
  }
  auto hash = host::crypto::Sha256::Start();
  if (!hash) return false;
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    const auto got = files.Read(*file, buffer.data(), buffer.size());
    if (!got) return false;
    if (*got == 0) break;
    hash->Update(std::string_view(buffer.data(), *got));
  }
  return host::crypto::Sha256::Hex(hash->Finish()) == expected.sha256;
}

}  // namespace

std::string ManifestName(std::string_view sdkName) {
  return ".oxtel-sdk-" + std::string(sdkName) + ".json";
}

std::optional<Manifest> ReadManifest(const os::Handle& directory, const std::string& name) {
  os::FileSystem& files = os::Files();
  const auto file = files.OpenAt(directory, name, kReadNoLink);
  if (!file) return std::nullopt;
  const auto status = files.Info(*file);
  // Tested before a buffer of the file's size is allocated; exactly 256 MiB still passes.
  if (!status || status->type != os::FileType::kRegular || status->size > kMaxManifestBytes) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(status->size), '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const auto got = files.Read(*file, text.data() + used, text.size() - used);
    // A file that ends before the size seen above was cut short meanwhile and holds no manifest.
    if (!got || *got == 0) return std::nullopt;
    used += *got;
  }
  // Without exceptions, text that does not parse gives a discarded value, which is no object and
  // fails the next test.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains("paths") || !document["paths"].is_array()) {
    return std::nullopt;
  }
  Manifest manifest;
  manifest.written = status->modified;
  // A missing member, or one that is no string, reads as empty and does not refuse the manifest.
  const auto text_of = [&](const char* member) {
    const auto found = document.find(member);
    return found != document.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
  };
  manifest.sdk_name = text_of("sdk_name");
  manifest.platform = text_of("platform");
  manifest.job_id = text_of("job_id");
  manifest.time = text_of("time");
  // One malformed item refuses the whole manifest; if it were skipped, its path could be reported
  // as "added".
  for (const nlohmann::json& item : document["paths"]) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string() ||
        !item.contains("type") || !item["type"].is_string()) {
      return std::nullopt;
    }
    std::string path = item["path"].get<std::string>();
    const std::string type = item["type"].get<std::string>();
    if (type == "directory") {
      manifest.directories.push_back(std::move(path));
    } else if (type == "file" && item.contains("size") && item["size"].is_number_unsigned() &&
               item.contains("sha256") && item["sha256"].is_string()) {
      // The time is optional: without it 0 is stored, and the file is compared by its content.
      const auto modified = item.find("modified");
      manifest.files[std::move(path)] = {
          item["size"].get<std::uint64_t>(), item["sha256"].get<std::string>(),
          modified != item.end() && modified->is_number_integer() ? modified->get<std::int64_t>()
                                                                  : 0};
    } else {
      return std::nullopt;
    }
  }
  return manifest;
}

Differences CompareWithTree(const os::Handle& directory, const Manifest& manifest,
                            std::size_t limit) {
  Differences differences;
  const auto note = [&](const std::string& path, const char* how) {
    // Counts past the limit as well: 12 differences with a limit of 10 give 10 shown and a total
    // of 12.
    if (differences.total++ < limit) differences.shown.push_back(path + " (" + how + ")");
  };
  // Holds views of the manifest's own strings, which must stay unchanged while this set is used.
  std::unordered_set<std::string_view> listed(manifest.directories.begin(),
                                              manifest.directories.end());
  for (const auto& [path, file] : manifest.files) listed.insert(path);

  // Below a directory that is missing, nothing more is said.
  std::unordered_set<std::string> missing;
  // Looks at the direct parent alone. That is enough because parents come first and a directory
  // below a missing one is added to `missing` too: with a gone, a/b is added silently, and a/b/f
  // is then skipped.
  const auto under_missing = [&](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos && missing.contains(path.substr(0, slash));
  };
  for (const std::string& path : manifest.directories) {
    if (under_missing(path)) {
      missing.insert(path);
      continue;
    }
    std::string leaf;
    auto parent = OpenParentOf(directory, path, leaf);
    // A parent that cannot be opened becomes a not-found error, so both cases are noted below as
    // "removed".
    auto opened = parent
                      ? OpenDirectoryIn(*parent, leaf)
                      : os::Result<os::Handle>(os::Fail(os::ErrorOfKind(os::ErrorKind::kNotFound)));
    if (!opened) {
      note(path, "removed");
      missing.insert(path);
      continue;
    }
    auto names = os::Files().ListAt(*opened);
    // The directory is there but cannot be listed; it is not put in `missing`, so its recorded
    // files are still compared.
    if (!names) continue;
    // In name order, so that the same tree gives the same list.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
      std::string child = path + "/" + name;
      if (!listed.contains(child)) note(child, "added");
    }
  }
  std::vector<std::string> files;
  files.reserve(manifest.files.size());
  for (const auto& [path, file] : manifest.files) files.push_back(path);
  // The map has no fixed order, so the paths are sorted to give the same list each time.
  std::sort(files.begin(), files.end());
  for (const std::string& path : files) {
    if (under_missing(path)) continue;
    std::string leaf;
    auto parent = OpenParentOf(directory, path, leaf);
    if (!parent) {
      note(path, "removed");
      continue;
    }
    // Tested apart from the content, to tell "removed" from "changed"; a directory now standing in
    // a file's place is "changed".
    if (!Exists(*parent, leaf)) {
      note(path, "removed");
    } else if (!unchanged(*parent, leaf, manifest.files.at(path), manifest.written)) {
      note(path, "changed");
    }
  }
  return differences;
}

// Fills the buffer only, so a write error first shows in a later call. Without End the text is
// incomplete JSON, which ReadManifest refuses.
ManifestWriter::ManifestWriter(const os::Handle& file, std::string_view sdkName,
                               std::string_view platform, std::string_view jobID)
    : file_(file) {
  const std::string stamp = util::UtcTimestamp(std::chrono::system_clock::now());
  buffer_ = "{\n  \"sdk_name\": " + quoted(sdkName) + ",\n  \"platform\": " + quoted(platform) +
            ",\n  \"job_id\": " + quoted(jobID) +
            ",\n  \"time\": " + quoted(std::string_view(stamp)) + ",\n  \"paths\": [";
}

util::Status ManifestWriter::Flush(bool always) {
  if (!always && buffer_.size() < kFlushBytes) return {};
  const util::os::Status written = os::Files().Write(file_, buffer_);
  // Cleared even when the write failed, so the writer cannot go on after a failure: the file would
  // have a gap.
  buffer_.clear();
  if (!written) return util::Fail(written.error().text);
  return {};
}

util::Status ManifestWriter::Directory(std::string_view path) {
  // The comma goes before each item but the first, as the number of items is not known ahead.
  buffer_ += first_ ? "\n    " : ",\n    ";
  first_ = false;
  buffer_ += "{\"path\": " + quoted(path) + ", \"type\": \"directory\"}";
  return Flush(false);
}

util::Status ManifestWriter::File(std::string_view path, std::uint64_t size,
                                  std::string_view sha256, std::int64_t modified) {
  buffer_ += first_ ? "\n    " : ",\n    ";
  first_ = false;
  // The digest is put between quotes without escaping, so it must be plain hexadecimal digits.
  buffer_ += "{\"path\": " + quoted(path) +
             ", \"type\": \"file\", \"size\": " + std::to_string(size) + ", \"sha256\": \"" +
             std::string(sha256) + "\", \"modified\": " + std::to_string(modified) + "}";
  return Flush(false);
}

util::Status ManifestWriter::End() {
  // With no paths the list closes at once as []. The flush is forced, as the rest may be under 64
  // KiB.
  buffer_ += first_ ? "]\n}\n" : "\n  ]\n}\n";
  return Flush(true);
}

}  // namespace oxtel::plugin::archive

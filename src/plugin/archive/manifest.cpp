#include "plugin/archive/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "sdk/common/crypto/sha256.h"

namespace oxtel::plugin::archive {

using sdk::file_helpers::FileDescriptor;
using sdk::file_helpers::OpenDirectoryAt;

namespace {

// Manifests larger than this are no manifest of this program's.
constexpr std::size_t kMaxManifestBytes = std::size_t{256} << 20;
constexpr std::size_t kFlushBytes = 64 * 1024;

std::string quoted(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<FileDescriptor> OpenParentOf(int root, std::string_view path, std::string& leaf) {
  FileDescriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return std::nullopt;
  for (;;) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
      leaf = std::string(path);
      return current;
    }
    auto next = OpenDirectoryAt(current.get(), std::string(path.substr(0, slash)));
    if (!next) return std::nullopt;
    current = std::move(*next);
    path.remove_prefix(slash + 1);
  }
}

namespace {

// Whether the file `name` in `parent` is a regular file of `expected` size
// and digest.
bool unchanged(int parent, const std::string& name, const ManifestFile& expected) {
  FileDescriptor file(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) != expected.size) {
    return false;
  }
  auto hash = sdk::crypto::Sha256::Start();
  if (!hash) return false;
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    hash->Update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return sdk::crypto::Sha256::Hex(hash->Finish()) == expected.sha256;
}

}  // namespace

std::string ManifestName(std::string_view sdkName) {
  return ".oxtel-sdk-" + std::string(sdkName) + ".json";
}

std::optional<Manifest> ReadManifest(int directory, const std::string& name) {
  FileDescriptor file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > kMaxManifestBytes) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    used += static_cast<std::size_t>(got);
  }
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains("paths") || !document["paths"].is_array()) {
    return std::nullopt;
  }
  Manifest manifest;
  const auto text_of = [&](const char* member) {
    const auto found = document.find(member);
    return found != document.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
  };
  manifest.sdk_name = text_of("sdk_name");
  manifest.platform = text_of("platform");
  manifest.job_id = text_of("job_id");
  manifest.time = text_of("time");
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
      manifest.files[std::move(path)] = {item["size"].get<std::uint64_t>(),
                                         item["sha256"].get<std::string>()};
    } else {
      return std::nullopt;
    }
  }
  return manifest;
}

Differences CompareWithTree(int directory, const Manifest& manifest, std::size_t limit) {
  Differences differences;
  const auto note = [&](const std::string& path, const char* how) {
    if (differences.total++ < limit) differences.shown.push_back(path + " (" + how + ")");
  };
  std::unordered_set<std::string_view> listed(manifest.directories.begin(),
                                              manifest.directories.end());
  for (const auto& [path, file] : manifest.files) listed.insert(path);

  // Below a directory that is missing, nothing more is said.
  std::unordered_set<std::string> missing;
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
    auto opened = parent ? OpenDirectoryAt(parent->get(), leaf)
                         : std::expected<FileDescriptor, int>(std::unexpect, ENOENT);
    if (!opened) {
      note(path, "removed");
      missing.insert(path);
      continue;
    }
    DIR* listing = ::fdopendir(::fcntl(opened->get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) continue;
    // In name order, so that the same tree gives the same list.
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(listing)) {
      const std::string_view name = item->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string child = path + "/" + name;
      if (!listed.contains(child)) note(child, "added");
    }
    ::closedir(listing);
  }
  std::vector<std::string> files;
  files.reserve(manifest.files.size());
  for (const auto& [path, file] : manifest.files) files.push_back(path);
  std::sort(files.begin(), files.end());
  for (const std::string& path : files) {
    if (under_missing(path)) continue;
    std::string leaf;
    auto parent = OpenParentOf(directory, path, leaf);
    if (!parent) {
      note(path, "removed");
      continue;
    }
    struct stat status {};
    if (::fstatat(parent->get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      note(path, "removed");
    } else if (!unchanged(parent->get(), leaf, manifest.files.at(path))) {
      note(path, "changed");
    }
  }
  return differences;
}

ManifestWriter::ManifestWriter(int fd, std::string_view sdkName, std::string_view platform,
                               std::string_view jobID)
    : fd_(fd) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
  buffer_ = "{\n  \"sdk_name\": " + quoted(sdkName) + ",\n  \"platform\": " + quoted(platform) +
            ",\n  \"job_id\": " + quoted(jobID) + ",\n  \"time\": " + quoted(time) +
            ",\n  \"paths\": [";
}

util::Status ManifestWriter::Flush(bool always) {
  if (!always && buffer_.size() < kFlushBytes) return {};
  std::string_view left = buffer_;
  while (!left.empty()) {
    const ssize_t written = ::write(fd_, left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      buffer_.clear();
      return util::Fail(sdk::file_helpers::SystemErrorText(errno));
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  buffer_.clear();
  return {};
}

util::Status ManifestWriter::Directory(std::string_view path) {
  buffer_ += first_ ? "\n    " : ",\n    ";
  first_ = false;
  buffer_ += "{\"path\": " + quoted(path) + ", \"type\": \"directory\"}";
  return Flush(false);
}

util::Status ManifestWriter::File(std::string_view path, std::uint64_t size,
                                  std::string_view sha256) {
  buffer_ += first_ ? "\n    " : ",\n    ";
  first_ = false;
  buffer_ += "{\"path\": " + quoted(path) +
             ", \"type\": \"file\", \"size\": " + std::to_string(size) + ", \"sha256\": \"" +
             std::string(sha256) + "\"}";
  return Flush(false);
}

util::Status ManifestWriter::End() {
  buffer_ += first_ ? "]\n}\n" : "\n  ]\n}\n";
  return Flush(true);
}

}  // namespace oxtel::plugin::archive

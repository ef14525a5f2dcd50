#include "plugin/archive/paths.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/os/file_names.h"

namespace oxtel::plugin::archive {
namespace {

// A path taken apart: whether it starts at the root, and its parts with "."
// and empty parts dropped and ".." resolved where a part precedes it. Only a
// relative path keeps leading ".." parts; at the root they are dropped.
struct PathParts {
  bool rooted = false;
  std::vector<std::string> parts;
};

PathParts splitClean(std::string_view path) {
  PathParts result;
  result.rooted = path.starts_with('/');
  while (!path.empty()) {
    const auto separator = std::find_if(path.begin(), path.end(), util::os::IsPathSeparator);
    const std::size_t slash =
        separator == path.end() ? std::string_view::npos : std::size_t(separator - path.begin());
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!result.parts.empty() && result.parts.back() != "..") {
        result.parts.pop_back();
      } else if (!result.rooted) {
        result.parts.emplace_back(part);
      }
      continue;
    }
    result.parts.emplace_back(part);
  }
  return result;
}

// `path` lies strictly below `base`: it starts with all of base's parts and
// adds at least one that does not climb back.
bool strictlyBelow(const PathParts& path, const PathParts& base) {
  if (path.rooted != base.rooted || path.parts.size() <= base.parts.size()) return false;
  for (std::size_t i = 0; i < base.parts.size(); ++i) {
    if (path.parts[i] != base.parts[i]) return false;
  }
  for (std::size_t i = base.parts.size(); i < path.parts.size(); ++i) {
    if (path.parts[i] == "..") return false;
  }
  return true;
}

PathParts absoluteParts(const std::string& path) {
  if (path.starts_with('/') || std::filesystem::path(path).is_absolute()) return splitClean(path);
  std::error_code error;
  return splitClean(std::filesystem::current_path(error).string() + "/" + path);
}

}  // namespace

std::optional<std::vector<std::string>> EntryRelativeParts(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.starts_with('/')) return std::nullopt;
  PathParts parts = splitClean(name);
  if (!parts.parts.empty() && parts.parts.front() == "..") return std::nullopt;
  return std::move(parts.parts);
}

std::string JoinBelow(const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  if (base == ".") return relative;
  if (base.ends_with('/')) return base + relative;
  return base + "/" + relative;
}

std::optional<std::string> EarlierExtraction(const std::string& zipFilename,
                                             const std::string& destination) {
  std::string_view name = zipFilename;
  const auto last = std::find_if(name.rbegin(), name.rend(), util::os::IsPathSeparator);
  name.remove_prefix(static_cast<std::size_t>(name.rend() - last));
  if (name.ends_with(".zip")) name.remove_suffix(4);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const PathParts archive = absoluteParts(zipFilename);
  const PathParts earlier = absoluteParts(JoinBelow(destination, std::string(name)));
  if (archive.parts == earlier.parts || strictlyBelow(archive, earlier)) return std::nullopt;
  return std::string(name);
}

}  // namespace oxtel::plugin::archive

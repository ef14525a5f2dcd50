// File names on Windows: case-insensitive, and the names its file systems
// refuse or change; "\" as well as "/" between the parts of paths, and
// lists of paths separated by ";".
#include "util/os/file_names.h"

namespace oxtel::util::os {

NameRules FileNameRules() { return {.case_insensitive = true, .windows_names = true}; }

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

char PathListSeparator() { return ';'; }

std::size_t PathRootLength(std::string_view path) {
  const auto step_end = [&](std::size_t from) {
    while (from < path.size() && !IsPathSeparator(path[from])) ++from;
    return from;
  };
  // "\\server\share\": the server and the share, and the separator after them.
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    const std::size_t share_end = step_end(step_end(2) + 1);
    return share_end < path.size() ? share_end + 1 : path.size();
  }
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return path.size() > 2 && IsPathSeparator(path[2]) ? 3 : 2;
  }
  return !path.empty() && IsPathSeparator(path[0]) ? 1 : 0;
}

}  // namespace oxtel::util::os

// File names on Windows: case-insensitive, and the names its file systems
// refuse or change; "\" as well as "/" between the parts of paths, and
// lists of paths separated by ";".
#include "util/os/file_names.h"

namespace oxtel::util::os {

NameRules FileNameRules() { return {.case_insensitive = true, .windows_names = true}; }

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

char PathListSeparator() { return ';'; }

}  // namespace oxtel::util::os

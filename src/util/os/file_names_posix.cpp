// File names on POSIX systems: nothing beyond the system's own rules.
#include "util/os/file_names.h"

namespace oxtel::util::os {

NameRules FileNameRules() { return {}; }

bool IsPathSeparator(char c) { return c == '/'; }

char PathListSeparator() { return ':'; }

}  // namespace oxtel::util::os

// File names on POSIX systems: nothing beyond the system's own rules.
#include "util/os/file_names.h"

namespace oxtel::util::os {

NameRules FileNameRules() { return {}; }

char PathListSeparator() { return ':'; }

}  // namespace oxtel::util::os

// The user's locale on POSIX systems: the environment, in the order in
// which the C library decides the language of messages.
#include "util/os/locale.h"

namespace oxtel::util::os {

std::string UserLocaleName(const Environment& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = env.Value(name);
    if (!value.empty()) return value;
  }
  return "";
}

}  // namespace oxtel::util::os

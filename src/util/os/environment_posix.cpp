// The environment on POSIX systems: the `environ` array of "NAME=value"
// entries.
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>

#include "util/os/environment.h"

extern char** environ;

namespace oxtel::util::os {

Environment ProcessEnvironment() {
  std::map<std::string, std::string, std::less<>> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return Environment(std::move(variables));
}

}  // namespace oxtel::util::os

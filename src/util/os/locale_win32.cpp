// The user's locale on Windows: the variables a POSIX layer (or the user)
// set, else the user's default locale name.
#include <windows.h>

#include "util/os/locale.h"
#include "util/os/text_win32.h"

namespace oxtel::util::os {

std::string UserLocaleName(const Environment& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = env.Value(name);
    if (!value.empty()) return value;
  }
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int length = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (length <= 1) return "";
  return Utf8(std::wstring_view(name, static_cast<std::size_t>(length - 1)));
}

}  // namespace oxtel::util::os

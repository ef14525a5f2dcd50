// The environment on Windows: the wide-character block of "NAME=value"
// entries, in UTF-8. Names are not case-sensitive on Windows; they are
// taken in ASCII upper case, the spelling everything else asks for.
#include <windows.h>

#include <map>
#include <string>

#include "util/os/environment.h"
#include "util/os/text_win32.h"

namespace oxtel::util::os {

Environment ProcessEnvironment() {
  std::map<std::string, std::string, std::less<>> variables;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return Environment(std::move(variables));
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entry += text.size() + 1;
    // "=C:=C:\dir" entries are the current directories of drives.
    const auto equals = text.find(L'=', 1);
    if (equals == std::wstring_view::npos) continue;
    std::string name = Utf8(text.substr(0, equals));
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    variables.emplace(std::move(name), Utf8(text.substr(equals + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return Environment(std::move(variables));
}

}  // namespace oxtel::util::os

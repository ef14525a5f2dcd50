// Shared objects on Windows: DLLs through LoadLibraryW and GetProcAddress.
#include <windows.h>

#include "util/os/dynamic_library.h"
#include "util/os/error_win32.h"
#include "util/os/text_win32.h"

namespace oxtel::util::os {

util::Result<DynamicLibrary> DynamicLibrary::Open(const std::string& soname,
                                                  const std::string& what, Presence presence) {
  const std::wstring name = Wide(soname);
  HMODULE module = nullptr;
  if (presence == Presence::kAlreadyLoaded) {
    if (!::GetModuleHandleExW(0, name.c_str(), &module)) {
      return util::Fail("cannot load " + what + ": " + soname + " is not loaded");
    }
  } else {
    // No error box when the library or one of its dependencies is missing.
    const UINT before = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module = ::LoadLibraryW(name.c_str());
    const DWORD code = ::GetLastError();
    ::SetErrorMode(before);
    if (module == nullptr) {
      return util::Fail("cannot load " + what + ": " + soname + ": " +
                        ErrorFromSystemCode(code).text);
    }
  }
  return DynamicLibrary(reinterpret_cast<void*>(module), soname, what);
}

util::Result<void*> DynamicLibrary::Symbol(const char* name) const {
  const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (address == nullptr) {
    return util::Fail("cannot load " + what_ + ": " + soname_ + " has no function " + name);
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace oxtel::util::os

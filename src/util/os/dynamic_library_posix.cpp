// Shared objects on POSIX systems, through the dynamic loader (dlopen).
#include <dlfcn.h>

#include "util/os/dynamic_library.h"

namespace oxtel::util::os {

util::Result<DynamicLibrary> DynamicLibrary::Open(const std::string& soname,
                                                  const std::string& what, Presence presence) {
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so they
  // never stand in for the program's own forwarding functions of the same
  // name. RTLD_LAZY: binding every symbol of the library and of its many
  // dependencies at once costs more than the request that needs them.
  int flags = RTLD_LAZY | RTLD_LOCAL;
  if (presence == Presence::kAlreadyLoaded) flags |= RTLD_NOLOAD;
  void* handle = ::dlopen(soname.c_str(), flags);
  if (handle == nullptr && presence == Presence::kAlreadyLoaded) {
    (void)::dlerror();
    return util::Fail("cannot load " + what + ": " + soname + " is not loaded");
  }
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return util::Fail("cannot load " + what + ": " + (reason != nullptr ? reason : soname));
  }
  return DynamicLibrary(handle, soname, what);
}

util::Result<void*> DynamicLibrary::Symbol(const char* name) const {
  (void)::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    return util::Fail("cannot load " + what_ + ": " + soname_ + " has no function " + name);
  }
  return address;
}

}  // namespace oxtel::util::os

// Shared objects opened while the program runs, by their versioned soname,
// so that a run which never needs a library does not pay for loading it and
// its dependencies at start-up. One implementation for the system the
// program is built for (dynamic_library_posix.cpp).
//
// Unlike the rest of util/os, failures are the finished texts of
// util::Result: the loader's reasons are texts of its own, with no kind to
// decide on.
#pragma once

#include <string>

#include "util/result.h"

namespace oxtel::util::os {

// An opened shared object. It stays loaded until the process ends: callers
// keep its function pointers for the rest of the run.
class DynamicLibrary {
 public:
  // Whether Open may load the library or only finds one already loaded.
  enum class Presence { kLoadIfNeeded, kAlreadyLoaded };

  // Opens `soname` (for example "libcurl.so.4") from the system's library
  // path; its symbols are bound when first called. The error reads
  //   cannot load <what>: <the dynamic loader's reason>
  // With Presence::kAlreadyLoaded it only finds the copy that the process
  // (typically another library, as its dependency) has loaded already, and
  // otherwise fails with
  //   cannot load <what>: <soname> is not loaded
  static util::Result<DynamicLibrary> Open(const std::string& soname, const std::string& what,
                                           Presence presence = Presence::kLoadIfNeeded);

  // The address of function `name`; the error says that this library lacks it.
  util::Result<void*> Symbol(const char* name) const;

  // Resolves `name` into `slot`, a function pointer of the entry point's
  // exact type.
  template <class Function>
  util::Status Resolve(Function*& slot, const char* name) const {
    OXTEL_TRY_ASSIGN(auto address, Symbol(name));
    slot = reinterpret_cast<Function*>(address);
    return {};
  }

 private:
  DynamicLibrary(void* handle, std::string soname, std::string what)
      : handle_(handle), soname_(std::move(soname)), what_(std::move(what)) {}

  void* handle_;
  std::string soname_;
  std::string what_;
};

// A table of entry points loaded once from a shared object: `api` holds
// them when `ok`; otherwise it is empty and `error` says why.
template <class Api>
struct LoadedApi {
  bool ok = false;
  std::string error;
  Api api;
};

// Opens `soname` (see DynamicLibrary::Open for `presence`) and fills the
// table with `resolve(library, api)`, which gives the first entry point it
// could not find. A library that cannot be opened or lacks an entry point
// leaves the table empty.
template <class Api, class ResolveTable>
LoadedApi<Api> LoadApi(
    const std::string& soname, const std::string& what, ResolveTable resolve,
    DynamicLibrary::Presence presence = DynamicLibrary::Presence::kLoadIfNeeded) {
  LoadedApi<Api> loaded;
  auto library = DynamicLibrary::Open(soname, what, presence);
  if (!library) {
    loaded.error = std::move(library.error().message);
    return loaded;
  }
  if (util::Status resolved = resolve(*library, loaded.api); !resolved) {
    loaded.error = std::move(resolved.error().message);
    loaded.api = {};
    return loaded;
  }
  loaded.ok = true;
  return loaded;
}

}  // namespace oxtel::util::os

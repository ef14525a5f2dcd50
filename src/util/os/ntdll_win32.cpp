/*
 * Resolves ntdll.dll entry points by name into one constant table that its callers share.
 */
#include "util/os/ntdll_win32.h"

namespace oxtel::util::os {
namespace {

template <class Function>
void Find(HMODULE module, Function& slot, const char* name) {
  // Null when the module lacks the name; the step through void* avoids a warning about casting
  // between unlike function types.
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

const NtDll& Ntdll() {
  // Concurrent first callers wait here until one of them has filled the table.
  static const NtDll ntdll = [] {
    NtDll found;
    const HMODULE module = ::GetModuleHandleW(L"ntdll.dll");
    Find(module, found.create_file, "NtCreateFile");
    Find(module, found.set_information_file, "NtSetInformationFile");
    Find(module, found.status_to_dos_error, "RtlNtStatusToDosError");
    Find(module, found.query_directory_file, "NtQueryDirectoryFile");
    return found;
  }();
  return ntdll;
}

}  // namespace oxtel::util::os

// The few NT calls that the Windows API does not offer (opening a name
// relative to a directory handle, renaming into another directory's
// handle, one entry of a directory by its name), found in ntdll.dll, which every process has
// loaded, so that the program links no import library for them. Only the Windows files of util/os
// include it.
#pragma once

#include <windows.h>
#include <winternl.h>

namespace oxtel::util::os {

struct NtDll {
  decltype(&::NtCreateFile) create_file = nullptr;
  decltype(&::NtSetInformationFile) set_information_file = nullptr;
  decltype(&::RtlNtStatusToDosError) status_to_dos_error = nullptr;
  NTSTATUS(NTAPI* query_directory_file)
  (HANDLE directory, HANDLE event, PVOID apc, PVOID apc_context, PIO_STATUS_BLOCK io,
   PVOID information, ULONG length, FILE_INFORMATION_CLASS kind, BOOLEAN single,
   PUNICODE_STRING name, BOOLEAN restart) = nullptr;
};

// The entry points, found at the first call.
const NtDll& Ntdll();

}  // namespace oxtel::util::os

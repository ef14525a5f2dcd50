// The Windows API's error codes as os::Error values: the other half of the
// one mapping in error_win32.cpp. Only the Windows files of util/os
// include it.
#pragma once

#include <expected>

#include "util/os/error.h"

namespace oxtel::util::os {

// The Error for a Windows error code (GetLastError, WSAGetLastError): the
// codes that mean the same as a POSIX error number get that number's kind
// and text ("no such file or directory"), the rest kOther and the
// system's message in lower case. `code` keeps the Windows code.
Error ErrorFromSystemCode(unsigned long code);

// The Error for an NTSTATUS that an NT call returned.
Error ErrorFromNtStatus(long status);

// The last error of the calling thread (GetLastError), as a failure.
std::unexpected<Error> LastError();

}  // namespace oxtel::util::os

// The one error type of the operating system's failures: what kind of
// failure it was, for code that decides on it, and the system's reason as
// text, for messages. Every system error number becomes an Error here and
// nowhere else.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/result.h"

namespace oxtel::util::os {

// What went wrong, as far as callers decide on it (the system's kinds of
// util::ErrorKind); everything else is kOther.
using ErrorKind = util::ErrorKind;

struct Error {
  ErrorKind kind = ErrorKind::kOther;
  // The system's reason in lower case, e.g. "permission denied".
  std::string text;
  // The system's own number for the error, 0 for one made by hand. Only for
  // handing on to interfaces that take such a number; decide by `kind`.
  int code = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The Error for the system error number `number`, such as libraries report
// (libcurl's CURLINFO_OS_ERRNO) and the POSIX file system sees.
Error ErrorFromNumber(int number);

// An Error of `kind` with the system's text for it, as a test's wrapper of
// the file system returns ("no space left on device" for kNoSpace). kOther
// is "input/output error".
Error ErrorOfKind(ErrorKind kind);

// "<operation> <path>: <error.text>", the form of every file error message.
std::string PathError(std::string_view operation, std::string_view path, const Error& error);
// The same message as a util::Error of the error's kind.
util::Error PathFailure(std::string_view operation, std::string_view path, const Error& error);

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace oxtel::util::os

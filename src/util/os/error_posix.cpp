/*
 * Turns system error numbers into Error values, and kinds back into numbers to make errors from.
 * Both ways meet in ErrorFromNumber, which sorts the number with KindOf and takes its text from
 * strerror_r. ErrorOfKind first picks a number with NumberOf, so an error made by hand reads like
 * a real one.
 */
#include "util/os/error.h"

#include <cerrno>
#include <cstring>

namespace oxtel::util::os {
namespace {

// util/os is the bottom of util: it includes nothing of the rest, whose
// units call it.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change, whatever the locale, so the bytes of a UTF-8 character stay
    // intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The GNU strerror_r returns its text; the XSI one (macOS) fills the buffer.
[[maybe_unused]] const char* TextOf(const char* returned, const char*) { return returned; }
// The type of strerror_r's result picks the overload at compile time, so the other one is left
// unused.
[[maybe_unused]] const char* TextOf(int, const char* buffer) { return buffer; }

ErrorKind KindOf(int number) {
  switch (number) {
    case ENOENT:
      return ErrorKind::kNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::kExists;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermission;
    case ENOTDIR:
      return ErrorKind::kNotADirectory;
    case EISDIR:
      return ErrorKind::kIsADirectory;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::kNoSpace;
    case EINTR:
      return ErrorKind::kInterrupted;
    case ELOOP:
      return ErrorKind::kCrossesLink;
    case ECONNREFUSED:
      return ErrorKind::kRefused;
    default:
      return ErrorKind::kOther;
  }
}

// KindOf must map each number returned from the switch back to `kind`. A kind without a number
// gets EIO, so ErrorOfKind(kStalled) has kind kOther.
int NumberOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return ENOENT;
    case ErrorKind::kExists:
      return EEXIST;
    case ErrorKind::kPermission:
      return EACCES;
    case ErrorKind::kNotADirectory:
      return ENOTDIR;
    case ErrorKind::kIsADirectory:
      return EISDIR;
    case ErrorKind::kNoSpace:
      return ENOSPC;
    case ErrorKind::kInterrupted:
      return EINTR;
    case ErrorKind::kCrossesLink:
      return ELOOP;
    case ErrorKind::kRefused:
      return ECONNREFUSED;
    case ErrorKind::kOther:
    case ErrorKind::kTooLarge:
    case ErrorKind::kNotConnected:
    case ErrorKind::kConnectTimedOut:
    case ErrorKind::kReset:
    case ErrorKind::kStalled:
    case ErrorKind::kCutShort:
    case ErrorKind::kTimedOut:
      break;
  }
  return EIO;
}

}  // namespace

Error ErrorFromNumber(int number) {
  char buffer[256] = {};
  const char* text = TextOf(::strerror_r(number, buffer, sizeof buffer), buffer);
  return Error{KindOf(number), LowerAscii(text), number};
}

Error ErrorOfKind(ErrorKind kind) { return ErrorFromNumber(NumberOf(kind)); }

}  // namespace oxtel::util::os

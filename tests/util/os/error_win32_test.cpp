// Windows error codes and the C runtime's numbers read as on other systems.
#include <windows.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "util/os/error.h"
#include "util/os/error_win32.h"

namespace oxtel::util::os {
namespace {

TEST(WindowsErrorTest, CodesBecomeTheKindsAndTextsOfOtherSystems) {
  const struct {
    unsigned long code;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::kNotFound, "no such file or directory"},
      {ERROR_PATH_NOT_FOUND, ErrorKind::kNotFound, "no such file or directory"},
      {ERROR_ALREADY_EXISTS, ErrorKind::kExists, "file exists"},
      {ERROR_DIR_NOT_EMPTY, ErrorKind::kExists, "directory not empty"},
      {ERROR_ACCESS_DENIED, ErrorKind::kPermission, "permission denied"},
      {ERROR_SHARING_VIOLATION, ErrorKind::kPermission, "permission denied"},
      {ERROR_DIRECTORY, ErrorKind::kNotADirectory, "not a directory"},
      {ERROR_DISK_FULL, ErrorKind::kNoSpace, "no space left on device"},
      {ERROR_OPERATION_ABORTED, ErrorKind::kInterrupted, "interrupted system call"},
      {ERROR_CANT_RESOLVE_FILENAME, ErrorKind::kCrossesLink, "too many levels of symbolic links"},
      {WSAECONNREFUSED, ErrorKind::kRefused, "connection refused"},
  };
  for (const auto& c : cases) {
    const Error error = ErrorFromSystemCode(c.code);
    EXPECT_EQ(error.kind, c.kind) << c.text;
    EXPECT_EQ(error.text, c.text) << c.code;
    EXPECT_EQ(error.code, static_cast<int>(c.code));
  }
  // Others keep the system's own message, in lower case without its stop.
  const Error other = ErrorFromSystemCode(ERROR_INVALID_NAME);
  EXPECT_EQ(other.kind, ErrorKind::kOther);
  EXPECT_FALSE(other.text.empty());
  EXPECT_NE(other.text.back(), '.');
  EXPECT_EQ(other.text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"), std::string::npos)
      << other.text;
}

// The streams' errno values and libcurl's socket codes both reach
// ErrorFromNumber.
TEST(WindowsErrorTest, NumbersOfTheRuntimeAndOfSocketsReadAsElsewhere) {
  EXPECT_EQ(ErrorFromNumber(ENOSPC).text, "no space left on device");
  EXPECT_EQ(ErrorFromNumber(EPIPE).text, "broken pipe");
  EXPECT_EQ(ErrorFromNumber(EACCES).kind, ErrorKind::kPermission);
  EXPECT_EQ(ErrorFromNumber(WSAECONNREFUSED).text, "connection refused");
  EXPECT_EQ(ErrorOfKind(ErrorKind::kOther).text, "input/output error");
  EXPECT_EQ(ErrorOfKind(ErrorKind::kCrossesLink).text, "too many levels of symbolic links");
}

}  // namespace
}  // namespace oxtel::util::os

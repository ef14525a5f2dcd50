#include "util/os/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace oxtel::util::os {
namespace {

// Every system error number becomes its kind and the system's text in lower
// case, as the file error messages show it.
TEST(OsErrorTest, NumbersBecomeKindsAndLowerCaseTexts) {
  const struct {
    int number;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {ENOENT, ErrorKind::kNotFound, "no such file or directory"},
      {EEXIST, ErrorKind::kExists, "file exists"},
      {ENOTEMPTY, ErrorKind::kExists, "directory not empty"},
      {EACCES, ErrorKind::kPermission, "permission denied"},
      {EPERM, ErrorKind::kPermission, "operation not permitted"},
      {ENOTDIR, ErrorKind::kNotADirectory, "not a directory"},
      {EISDIR, ErrorKind::kIsADirectory, "is a directory"},
      {ENOSPC, ErrorKind::kNoSpace, "no space left on device"},
      {EDQUOT, ErrorKind::kNoSpace, "disk quota exceeded"},
      {EINTR, ErrorKind::kInterrupted, "interrupted system call"},
      {ELOOP, ErrorKind::kCrossesLink, "too many levels of symbolic links"},
      {EIO, ErrorKind::kOther, "input/output error"},
      {EFBIG, ErrorKind::kOther, "file too large"},
      {ECONNREFUSED, ErrorKind::kRefused, "connection refused"},
  };
  for (const auto& c : cases) {
    const Error error = ErrorFromNumber(c.number);
    EXPECT_EQ(error.kind, c.kind) << c.text;
    EXPECT_EQ(error.text, c.text);
    EXPECT_EQ(error.code, c.number) << c.text;
  }
  EXPECT_EQ(ErrorFromNumber(99999).text, "unknown error 99999");
}

TEST(OsErrorTest, KindsHaveTheSystemsTextAndFormPathErrors) {
  EXPECT_EQ(ErrorOfKind(ErrorKind::kNoSpace).text, "no space left on device");
  EXPECT_EQ(ErrorOfKind(ErrorKind::kPermission).kind, ErrorKind::kPermission);
  EXPECT_EQ(ErrorOfKind(ErrorKind::kOther).text, "input/output error");
  EXPECT_EQ(PathError("rename", "/tmp/a b", ErrorOfKind(ErrorKind::kIsADirectory)),
            "rename /tmp/a b: is a directory");
}

}  // namespace
}  // namespace oxtel::util::os

// The built executable under what only POSIX systems offer to show: a
// standard output that is always full.
#include <gtest/gtest.h>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

// Standard output on a device that is always full: what the shell of a user
// who redirected it sees.
TEST(BinaryPosixTest, FullStandardOutputEndsWithStatusOneAndAMessage) {
  TempDir home;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"SendMetadata"}, {"generate", "help"}}) {
    std::vector<std::string> shell_args{"-c", R"(exec "$0" "$@" >/dev/full)", OXTEL_BINARY};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    const ProcessResult result = RunBinary("/bin/sh", shell_args, {{"HOME", home.path().string()}});
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error writing to standard output: no space left on device\n");
  }
}

}  // namespace
}  // namespace oxtel::testing

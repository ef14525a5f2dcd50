/*
 * Runs DownloadFile against real files in a temporary directory. The success path goes through
 * Open with an announced length, Write in chunks and Commit, then reads the target back. The
 * failure paths compare exact error text, so rewording a message breaks them.
 */
#include "sdk/common/http/download_file.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace oxtel::sdk::http {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFileTest, LimitIsTheLargestAcceptedSize) {
  testing::TempDir dir;
  const std::string target = dir.Join("pets.zip");
  {
    DownloadFile file(target, 10);
    ASSERT_TRUE(file.Open(10));
    ASSERT_TRUE(file.Write("01234", 5));
    ASSERT_TRUE(file.Write("56789", 5));
    ASSERT_TRUE(file.Commit({}));
  }
  EXPECT_EQ(testing::ReadFile(target), "0123456789");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));

  DownloadFile grown(target, 10);
  // Announcing 0 does not cap the body at zero bytes: ten are accepted, and one more fails because
  // 10 + 1 exceeds the limit.
  ASSERT_TRUE(grown.Open(0));
  ASSERT_TRUE(grown.Write("0123456789", 10));
  const auto past = grown.Write("x", 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "the download is larger than 10 bytes");

  // An announced length above the limit creates nothing: a missing
  // directory would have been the error otherwise.
  DownloadFile announced(dir.Join("missing/pets.zip"), std::uint64_t{4} << 30);
  // The operand must be 64-bit, since 4 << 30 is 2^32 and overflows a 32-bit int.
  const auto opened = announced.Open((std::uint64_t{4} << 30) + 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the download is larger than 4 GiB");
  EXPECT_EQ(DownloadTooLarge(std::uint64_t{3} << 20), "the download is larger than 3 MiB");
}

// The file's own errors name the target.
TEST(DownloadFileTest, ErrorsNameTheTarget) {
  testing::TempDir dir;
  const std::string target = dir.Join("missing/pets.zip");
  DownloadFile file(target, 100);
  // Open does not create the missing parent directory.
  const auto opened = file.Open(0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "cannot write \"" + target + "\": no such file or directory");
  EXPECT_FALSE(file.is_open());
}

}  // namespace
}  // namespace oxtel::sdk::http

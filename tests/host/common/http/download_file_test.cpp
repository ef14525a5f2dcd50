#include "host/common/http/download_file.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace oxtel::host::http {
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
  if (const auto bits = testing::PermissionBits(target)) {
    EXPECT_EQ(*bits, 0644u);
  }

  DownloadFile grown(target, 10);
  ASSERT_TRUE(grown.Open(0));
  ASSERT_TRUE(grown.Write("0123456789", 10));
  const auto past = grown.Write("x", 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, "the download is larger than 10 bytes");

  // An announced length above the limit creates nothing: a missing
  // directory would have been the error otherwise.
  DownloadFile announced(dir.Join("missing/pets.zip"), std::uint64_t{4} << 30);
  const auto opened = announced.Open((std::uint64_t{4} << 30) + 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "the download is larger than 4 GiB");
  EXPECT_EQ(DownloadTooLarge(std::uint64_t{3} << 20), "the download is larger than 3 MiB");
}

// The file's own errors name the target.
TEST(DownloadFileTest, ErrorsNameTheTarget) {
  testing::TempDir dir;
  const std::string target = dir.Join("missing/pets.zip");
  DownloadFile file(target, 100);
  const auto opened = file.Open(0);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message,
            "cannot write " + util::Quote(target) + ": no such file or directory");
  EXPECT_FALSE(file.is_open());
}

// After four of ten bytes, a 206 continues the file only when it is the rest
// of the version begun, asked for; any other drops the bytes held.
TEST(PartialDownloadTest, OnlyTheRestOfTheSameVersionIsAppended) {
  const std::vector<Header> by_etag = {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}};
  const std::vector<Header> by_date = {{"Accept-Ranges", "bytes"}, {"Last-Modified", "D1"}};
  const std::vector<Header> no_ranges = {{"ETag", "\"v1\""}};
  const Header rest = {"Content-Range", "bytes 4-9/10"};
  const struct {
    std::string label;
    std::vector<Header> first;
    std::vector<Header> answer;
    std::uint64_t announced;
    bool appends;
  } cases[] = {
      {"the rest of v1", by_etag, {{"ETag", "\"v1\""}, rest}, 6, true},
      {"the rest, length unannounced", by_etag, {{"ETag", "\"v1\""}, rest}, 0, true},
      {"the rest by date", by_date, {{"Last-Modified", "D1"}, rest}, 6, true},
      {"another ETag", by_etag, {{"ETag", "\"v2\""}, rest}, 6, false},
      {"a weak ETag", by_etag, {{"ETag", "W/\"v1\""}, rest}, 6, false},
      {"a date where an ETag began", by_etag, {{"Last-Modified", "D1"}, rest}, 6, false},
      {"another date", by_date, {{"Last-Modified", "D2"}, rest}, 6, false},
      {"no validator", by_etag, {rest}, 6, false},
      {"no range asked", no_ranges, {{"ETag", "\"v1\""}, rest}, 6, false},
      {"another start", by_etag, {{"ETag", "\"v1\""}, {"Content-Range", "bytes 3-9/10"}}, 7, false},
      {"short of the end",
       by_etag,
       {{"ETag", "\"v1\""}, {"Content-Range", "bytes 4-7/10"}},
       4,
       false},
      {"another length",
       by_etag,
       {{"ETag", "\"v1\""}, {"Content-Range", "bytes 4-11/12"}},
       8,
       false},
      {"an unknown length",
       by_etag,
       {{"ETag", "\"v1\""}, {"Content-Range", "bytes 4-9/*"}},
       6,
       false},
      {"more bytes than the range", by_etag, {{"ETag", "\"v1\""}, rest}, 7, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string target = dir.Join("pets.zip");
    PartialDownload partial;
    auto begun = partial.Continue(c.first, 200, 10, target, 100);
    ASSERT_TRUE(begun) << c.label;
    ASSERT_TRUE((*begun)->Write("0123", 4));
    std::vector<Header> asked = {{"Accept", "*/*"}};
    partial.AskForTheRest(asked);
    const auto continued = partial.Continue(c.answer, 206, c.announced, target, 100);
    EXPECT_EQ(bool(continued), c.appends) << c.label;
    if (c.appends) {
      EXPECT_EQ(*continued, *begun) << c.label;
      EXPECT_TRUE(partial.resumed) << c.label;
      EXPECT_EQ(asked,
                (std::vector<Header>{
                    {"Accept", "*/*"}, {"Range", "bytes=4-"}, {"If-Range", partial.Validator()}}))
          << c.label;
    } else {
      EXPECT_EQ(partial.written(), 0u) << c.label;
      EXPECT_TRUE(fs::is_empty(dir.path())) << c.label;
    }
  }
}

}  // namespace
}  // namespace oxtel::host::http

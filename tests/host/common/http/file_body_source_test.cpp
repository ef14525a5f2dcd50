#include "host/common/http/file_body_source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace oxtel::host::http {
namespace {

// Everything the source hands out, read `piece` bytes at a time.
util::Result<std::string> Drain(FileBodySource& source, std::size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    auto got = source.Read(buffer.data(), piece);
    if (!got) return util::Fail(got.error().message);
    if (*got == 0) return out;
    out.append(buffer, 0, *got);
  }
}

TEST(FileBodySourceTest, HandsOutHeadFileAndTailInPiecesOfAnySize) {
  testing::TempDir dir;
  std::string content;
  for (int i = 0; i < 50000; ++i) content += static_cast<char>(i * 7);
  const FileBody body{
      .head = "HEAD\r\n", .path = testing::WriteFile(dir.Join("doc"), content), .tail = "\r\nTAIL"};
  for (const std::size_t piece : {1u, 3u, 4096u, 1u << 20}) {
    FileBodySource source(body);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(source.Size(), 6 + content.size() + 6);
    auto all = Drain(source, piece);
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(*all, "HEAD\r\n" + content + "\r\nTAIL") << piece;
  }
  const FileBody empty{.head = "", .path = testing::WriteFile(dir.Join("empty"), ""), .tail = ""};
  FileBodySource source(empty);
  ASSERT_TRUE(source.Open());
  EXPECT_EQ(source.Size(), 0u);
  EXPECT_EQ(Drain(source, 8).value_or("?"), "");
}

TEST(FileBodySourceTest, FileThatShrinksWhileSentIsAnErrorAndGrowthIsNotSent) {
  testing::TempDir dir;
  const std::string path = testing::WriteFile(dir.Join("doc"), std::string(1000, 'a'));
  const FileBody body{.head = "h", .path = path, .tail = "t"};

  FileBodySource shrinking(body);
  ASSERT_TRUE(shrinking.Open());
  std::filesystem::resize_file(path, 10);
  const auto shrunk = Drain(shrinking, 64);
  ASSERT_FALSE(shrunk);
  EXPECT_EQ(shrunk.error().message, "read " + path + ": the file became shorter while it was sent");
  EXPECT_EQ(shrinking.error(), shrunk.error().message);

  FileBodySource growing(body);
  ASSERT_TRUE(growing.Open());
  testing::WriteFile(path, std::string(2000, 'b'));
  EXPECT_EQ(Drain(growing, 64).value_or("?"), "h" + std::string(10, 'b') + "t");
}

TEST(FileBodySourceTest, OpenNamesThePathAndTheReason) {
  testing::TempDir dir;
  const std::string missing = dir.Join("missing.yaml");
  const FileBody absent{.head = "", .path = missing, .tail = ""};
  FileBodySource source(absent);
  const auto opened = source.Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "open " + missing + ": no such file or directory");

  const FileBody directory{.head = "", .path = dir.path().string(), .tail = ""};
  FileBodySource of_directory(directory);
  const auto refused = of_directory.Open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "read " + dir.path().string() + ": not a regular file");
}

}  // namespace
}  // namespace oxtel::host::http

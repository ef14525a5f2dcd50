/*
 * Assembles a small zip archive byte by byte and reads it back through the libzip functions,
 * checking names, sizes, Unix modes and contents. Building the archive by hand means that the
 * reader is not tested against its own writer. StoredArchive writes each entry and its directory
 * record side by side, and the first test requires LoadZip to succeed before it opens the result.
 * A second test covers the error code and text for a file that is no archive.
 */
#include "host/common/zip/zip_loader.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace oxtel::host::zip {
namespace {

struct Entry {
  std::string name;
  std::string content;
  std::uint32_t mode;  // Unix mode bits, kept in the external attributes
};

// Writes the low byte first, as zip requires, so 0x1234 becomes 34 12. Higher bits are dropped.
void Put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first, so 0x04034b50 comes out as the bytes "PK" 03 04.
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A minimal archive of stored (uncompressed) entries made by a Unix system.
std::string StoredArchive(const std::vector<Entry>& entries) {
  std::string archive;
  // Directory records must follow the last entry, so they are collected here and appended at the
  // end.
  std::string directory;
  for (const auto& entry : entries) {
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                         static_cast<uInt>(entry.content.size())));
    const auto size = static_cast<std::uint32_t>(entry.content.size());
    // Taken before anything of this entry is written, so it points at the entry's local header.
    const auto offset = static_cast<std::uint32_t>(archive.size());
    Put32(archive, 0x04034b50);
    for (std::uint32_t field : {20u, 0u, 0u, 0u, 0x21u}) Put16(archive, field);
    Put32(archive, crc);
    // Stored data has equal compressed and uncompressed sizes, so the same number is written
    // twice.
    Put32(archive, size);
    Put32(archive, size);
    Put16(archive, static_cast<std::uint32_t>(entry.name.size()));
    Put16(archive, 0);
    archive += entry.name + entry.content;

    Put32(directory, 0x02014b50);
    // The high byte of the first field names the system that made the archive. The value 3 is
    // Unix, which tells readers to take the mode from the external attributes.
    for (std::uint32_t field : {(3u << 8) | 20u, 20u, 0u, 0u, 0u, 0x21u}) Put16(directory, field);
    Put32(directory, crc);
    Put32(directory, size);
    Put32(directory, size);
    Put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    for (std::uint32_t field : {0u, 0u, 0u, 0u}) Put16(directory, field);
    // The mode fills the upper 16 bits, so 0100644 (0x81A4) is stored as 0x81A40000. The test
    // shifts it back down.
    Put32(directory, entry.mode << 16);
    Put32(directory, offset);
    directory += entry.name;
  }
  // Must be read before the directory is appended, or it would point past it.
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  Put32(archive, 0x06054b50);
  for (std::uint32_t field : {0u, 0u}) Put16(archive, field);
  Put16(archive, static_cast<std::uint32_t>(entries.size()));
  Put16(archive, static_cast<std::uint32_t>(entries.size()));
  Put32(archive, static_cast<std::uint32_t>(directory.size()));
  Put32(archive, directory_offset);
  Put16(archive, 0);
  return archive;
}

TEST(ZipLoaderTest, ReadsAnArchiveThroughTheForwardedFunctions) {
  const auto loaded = LoadZip();
  ASSERT_TRUE(loaded) << loaded.error().message;
  testing::TempDir dir;
  // The 5000 bytes exceed the 1024-byte read buffer, so that entry takes several reads.
  const std::vector<Entry> entries{{"sdk/", "", 040755},
                                   {"sdk/run.sh", "#!/bin/sh\necho hi\n", 0100755},
                                   {"sdk/README.md", std::string(5000, 'r'), 0100644}};
  const std::string path = testing::WriteFile(dir.Join("sdk.zip"), StoredArchive(entries));

  int error = 0;
  // ZIP_CHECKCONS makes libzip compare the local headers with the directory, so a mismatch between
  // the two already fails here.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(archive, 0), 3);
  for (zip_uint64_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    EXPECT_STREQ(zip_get_name(archive, i, 0), entry.name.c_str());
    zip_stat_t stat;
    zip_stat_init(&stat);
    ASSERT_EQ(zip_stat_index(archive, i, 0, &stat), 0);
    EXPECT_EQ(stat.size, entry.content.size());
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive, i, 0, &system, &attributes), 0);
    EXPECT_EQ(system, ZIP_OPSYS_UNIX);
    EXPECT_EQ(attributes >> 16, entry.mode);

    zip_file_t* file = zip_fopen_index(archive, i, 0);
    ASSERT_NE(file, nullptr) << zip_strerror(archive);
    std::string content;
    char buffer[1024];
    // The loop ends on 0 at the end of the data and on a negative result after an error. The text
    // check below tells the two apart.
    for (zip_int64_t got; (got = zip_fread(file, buffer, sizeof buffer)) > 0;) {
      content.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(content, entry.content);
    EXPECT_STREQ(zip_file_strerror(file), "No error");
    EXPECT_EQ(zip_fclose(file), 0);
  }
  EXPECT_EQ(zip_fopen_index(archive, 7, 0), nullptr);
  EXPECT_STREQ(zip_strerror(archive), "Invalid argument");
  EXPECT_EQ(zip_close(archive), 0);

  zip_t* again = zip_open(path.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(again, nullptr);
  // Frees the handle without writing anything.
  zip_discard(again);
}

TEST(ZipLoaderTest, ErrorCodesOfAFailedOpenHaveTexts) {
  testing::TempDir dir;
  const std::string path = testing::WriteFile(dir.Join("not.zip"), "plain text, no archive");
  int code = 0;
  EXPECT_EQ(zip_open(path.c_str(), ZIP_RDONLY, &code), nullptr);
  EXPECT_EQ(code, ZIP_ER_NOZIP);
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  EXPECT_STREQ(zip_error_strerror(&error), "Not a zip archive");
  // Releases the text that zip_error_strerror may have allocated, so the text has to be compared
  // first.
  zip_error_fini(&error);
}

}  // namespace
}  // namespace oxtel::host::zip

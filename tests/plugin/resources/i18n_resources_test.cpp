/*
 * Checks the embedded message catalogues at each stage: the stored gzip blocks, the JSON bytes
 * that Asset unpacks from them and the lookup tables that Catalogue gives. The JSON is parsed into
 * pairs in file order, which then serve as the reference for the layout and for the tables.
 * Further tests cover how names are matched and what bindataRead reports for damaged or joined
 * blocks.
 */
#include "plugin/resources/i18n_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "plugin/resources/embedded_blocks.h"
#include "support/temp_dir.h"
#include "util/json_writer.h"
#include "util/strings.h"

namespace oxtel::plugin::resources {
namespace {

// Catalogues are addressed by this path, which lacks the src folder that the file on disk lies
// under.
constexpr const char* kEnUs = "plugin/i18n/resources/en_US.all.json";

// Kept in byte order, because AssetNames() is compared with this list element by element.
const std::vector<std::string> kLocales = {"de_DE", "en_US", "es_ES", "fr_FR",   "it_IT",
                                           "ja_JA", "ko_KR", "pt_BR", "zh_Hans", "zh_Hant"};

// Returns a copy of the compressed bytes, which a test can damage freely. The size is passed
// because such data may hold zero bytes. An unknown name records a failure without stopping the
// test, so the caller goes on with an empty string.
std::string StoredBlock(std::string_view name) {
  for (const EmbeddedBlock& block : EmbeddedBlocks()) {
    if (block.name == name)
      return std::string(reinterpret_cast<const char*>(block.data), block.size);
  }
  ADD_FAILURE() << "no block " << name;
  return "";
}

std::string Entry(const std::string& locale) {
  return "plugin/i18n/resources/" + locale + ".all.json";
}

// The catalogue as (id, translation) pairs in file order, checking that each
// object holds exactly those two members in that order.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  // ordered_json keeps members as written. Plain json would sort them and, since id sorts before
  // translation, hide a swapped pair.
  for (const auto& object : nlohmann::ordered_json::parse(bytes)) {
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin().key(), "id");
    EXPECT_EQ(std::next(object.begin()).key(), "translation");
    entries.emplace_back(object.at("id").get<std::string>(),
                         object.at("translation").get<std::string>());
  }
  return entries;
}

TEST(I18nResourcesTest, HoldsExactlyTheTenCatalogues) {
  std::vector<std::string> expected;
  for (const auto& locale : kLocales) expected.push_back(Entry(locale));
  EXPECT_EQ(AssetNames(), expected);
}

TEST(I18nResourcesTest, CataloguesShareTheirIdsAndSpeakEnglishButForFourHeadings) {
  // The OPTIONS: heading is split into two literals because a hex escape takes in every hex digit
  // that follows: unsplit, the E of ES: would become part of \x95.
  const std::map<std::string, std::string> portuguese = {{"ALIAS:", "APELIDO:"},
                                                         {"NAME:", "NOME:"},
                                                         {"OPTIONS:",
                                                          "OP\xc3\x87\xc3\x95"
                                                          "ES:"},
                                                         {"USAGE:", "USO:"}};
  std::vector<std::string> reference_ids;
  for (const auto& locale : kLocales) {
    SCOPED_TRACE(locale);
    const auto bytes = Asset(Entry(locale));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    const auto entries = Entries(*bytes);

    std::vector<std::string> ids;
    for (const auto& [id, translation] : entries) {
      ids.push_back(id);
      const auto heading = portuguese.find(id);
      // An id is the English text itself, so a translation equals its id except for the four
      // headings in pt_BR.
      const std::string expected =
          locale == "pt_BR" && heading != portuguese.end() ? heading->second : id;
      EXPECT_EQ(translation, expected) << util::Quote(id);
    }
    ASSERT_EQ(ids.size(), 142u);
    // Strictly ascending neighbours show both order and uniqueness; the binary search further down
    // needs the order.
    for (std::size_t i = 1; i < ids.size(); ++i) {
      EXPECT_LT(ids[i - 1], ids[i]) << "byte order and uniqueness at " << i;
    }
    if (reference_ids.empty()) reference_ids = ids;
    EXPECT_EQ(ids, reference_ids);
  }
  // Messages whose tabs, line breaks and placeholders must survive the trip.
  for (const char* id : {"Incorrect Usage.\n", "{{.OPENAPIENDPOINT}}",
                         "\t SPACE - defines another space within the current organization\n"
                         "\t\t\t\t\t\tin which to search for apps"}) {
    EXPECT_TRUE(std::binary_search(reference_ids.begin(), reference_ids.end(), id))
        << util::Quote(id);
  }
}

// Writing the parsed pairs again and comparing whole texts catches what parsing hides, such as
// other indentation, other escapes or a stray line break at the end.
TEST(I18nResourcesTest, CatalogueBytesAreTheWritersIndentedLayout) {
  for (const auto& locale : kLocales) {
    SCOPED_TRACE(locale);
    const auto bytes = Asset(Entry(locale));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    util::JsonWriter writer("  ");
    writer.BeginArray();
    for (const auto& [id, translation] : Entries(*bytes)) {
      writer.BeginObject();
      writer.Key("id");
      writer.String(id);
      writer.Key("translation");
      writer.String(translation);
      writer.EndObject();
    }
    writer.EndArray();
    EXPECT_EQ(writer.str(), *bytes);
  }
}

// Guards against a build that embedded stale copies of the catalogue files.
TEST(I18nResourcesTest, EmbeddedBytesEqualTheCatalogueFiles) {
  const char* source = std::getenv("OXTEL_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "OXTEL_SOURCE_DIR not set";
  for (const auto& locale : kLocales) {
    const auto bytes = Asset(Entry(locale));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, testing::ReadFile(std::string(source) + "/src/plugin/i18n/resources/" +
                                        locale + ".all.json"))
        << locale;
  }
}

// The decoded tables must say what the catalogue files say.
TEST(I18nResourcesTest, DecodedTablesHoldEveryEntryOfTheirFile) {
  for (const auto& locale : kLocales) {
    SCOPED_TRACE(locale);
    const auto bytes = Asset(Entry(locale));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    const auto table = Catalogue(Entry(locale));
    ASSERT_TRUE(table.has_value()) << table.error().message;
    const auto entries = Entries(*bytes);
    // Looking up the file's entries cannot reveal surplus ones in the table; comparing the sizes
    // can.
    EXPECT_EQ(table->size(), entries.size());
    std::set<std::string> ids;
    for (const auto& [id, translation] : entries) {
      ids.insert(id);
      EXPECT_EQ(table->Find(id), std::optional<std::string_view>(translation)) << util::Quote(id);
    }
    // Neighbours of an id in byte order are no entries unless listed.
    for (const auto& id : ids) {
      // For "USAGE:" the neighbours are the id with a space added and "USAGE" without its colon,
      // so a lookup that matched by prefix would be caught.
      for (const std::string& near : {id + " ", id.substr(0, id.size() - 1)}) {
        if (!ids.contains(near)) {
          EXPECT_EQ(table->Find(near), std::nullopt) << util::Quote(near);
        }
      }
    }
    EXPECT_EQ(table->Find(""), std::nullopt);
    // The byte 0xff does not occur in UTF-8, so this key sorts after every id.
    EXPECT_EQ(table->Find("\xff"), std::nullopt);
  }
}

TEST(I18nResourcesTest, BackslashesFindTheSameEntry) {
  const auto with_slashes = Asset(kEnUs);
  const auto with_backslashes = Asset("plugin\\i18n\\resources\\en_US.all.json");
  ASSERT_TRUE(with_slashes.has_value());
  ASSERT_TRUE(with_backslashes.has_value()) << with_backslashes.error().message;
  EXPECT_EQ(*with_backslashes, *with_slashes);
  const auto table = Catalogue("plugin\\i18n\\resources\\pt_BR.all.json");
  ASSERT_TRUE(table.has_value()) << table.error().message;
  EXPECT_EQ(table->Find("USAGE:"), "USO:");
}

TEST(I18nResourcesTest, UnknownNamesFailShowingTheNameAsWritten) {
  const std::string cases[] = {
      "plugin/i18n/resources/en_us.all.json",
      "plugin\\i18n\\resources\\en_us.all.json",
      "plugin/i18n/resources/fr-FR.all.json",
      "en_US.all.json",
      "",
  };
  // Case and the full path both count. The message keeps the backslashes of the second name,
  // although a lookup treats them as slashes.
  for (const auto& name : cases) {
    const auto bytes = Asset(name);
    ASSERT_FALSE(bytes.has_value()) << name;
    EXPECT_EQ(bytes.error().message, "Asset " + name + " not found");
    const auto table = Catalogue(name);
    ASSERT_FALSE(table.has_value()) << name;
    EXPECT_EQ(table.error().message, "Asset " + name + " not found");
  }
}

TEST(I18nResourcesTest, BindataReadRejectsDamagedBlocks) {
  const std::string block = StoredBlock(kEnUs);
  ASSERT_GT(block.size(), 20u);
  std::string bad_crc = block;
  // A gzip member ends in a four-byte checksum and a four-byte length. The bit flipped at size - 8
  // is in the checksum's first byte, the one at size - 1 in the length's last. The compressed data
  // stays intact, so each check is tested alone.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string bad_length = block;
  bad_length[bad_length.size() - 1] ^= 0x01;

  // Half a block counts as an unexpected end, while bytes after a complete block are taken as the
  // start of another member and fail its header check.
  const std::pair<std::string, std::string> cases[] = {
      {"not a gzip stream at all", "gzip: incorrect header check"},
      {bad_crc, "gzip: incorrect data check"},
      {bad_length, "gzip: incorrect length check"},
      {block.substr(0, block.size() / 2), "unexpected EOF"},
      {block + "trailing garbage", "gzip: incorrect header check"},
      {"", "EOF"},
  };
  for (const auto& [data, cause] : cases) {
    // The name holds quotes and a tab to show that the message escapes them.
    const auto bytes = bindataRead(data, "dir/\"x\"\t.json");
    ASSERT_FALSE(bytes.has_value()) << cause;
    EXPECT_EQ(bytes.error().message, "Read \"dir/\\\"x\\\"\\t.json\": " + cause);
  }
}

TEST(I18nResourcesTest, BindataReadJoinsMembersWrittenBackToBack) {
  const std::string block = StoredBlock(kEnUs);
  const auto once = bindataRead(block, kEnUs);
  const auto twice = bindataRead(block + block, kEnUs);
  ASSERT_TRUE(once.has_value()) << once.error().message;
  ASSERT_TRUE(twice.has_value()) << twice.error().message;
  EXPECT_EQ(*twice, *once + *once);
  // A function that returned its input unchanged would pass the comparison above; the array's
  // opening bracket shows that the bytes were unpacked.
  EXPECT_EQ(once->front(), '[');
}

}  // namespace
}  // namespace oxtel::plugin::resources

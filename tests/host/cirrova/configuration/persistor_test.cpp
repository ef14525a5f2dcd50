#include "host/cirrova/configuration/persistor.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace oxtel::host::configuration {
namespace {

struct Record {
  std::string Name = "default";
  std::optional<std::vector<std::string>> Items;
  nlohmann::json Extra;
};
constexpr auto JsonMembers(std::type_identity<Record>) {
  return std::tuple{json::Bind("Name", &Record::Name), json::Bind("Items", &Record::Items),
                    json::Bind("Extra", &Record::Extra)};
}

TEST(DiskPersistorTest, LoadTellsMissingFilesFromBrokenOnes) {
  testing::TempDir dir;
  Record record;
  DiskPersistor<Record> missing(dir.Join("none/config.json"));
  const auto not_found = missing.Load(record);
  ASSERT_FALSE(not_found);
  EXPECT_TRUE(not_found.error().not_found);

  DiskPersistor<Record> broken(testing::WriteFile(dir.path() / "broken.json", "{\"Name\": "));
  const auto invalid = broken.Load(record);
  ASSERT_FALSE(invalid);
  EXPECT_FALSE(invalid.error().not_found);
  EXPECT_EQ(invalid.error().message.rfind("invalid JSON at line 1, column 10: ", 0), 0u)
      << invalid.error().message;

  DiskPersistor<Record> partial(
      testing::WriteFile(dir.path() / "partial.json", R"({"items":["a"],"Name":7})"));
  ASSERT_FALSE(partial.Load(record));
  EXPECT_EQ(record.Name, "default");
  EXPECT_EQ(record.Items, std::vector<std::string>{"a"});
}

TEST(DiskPersistorTest, SaveWritesTheIndentedLayoutAndReadsBack) {
  testing::TempDir dir;
  DiskPersistor<Record> store(dir.Join("a/config.json"));
  Record record{"x<y & z>", std::nullopt, nlohmann::json::parse(R"({"b":1,"a":[]})")};
  ASSERT_TRUE(store.Save(record));
  EXPECT_EQ(testing::ReadFile(store.filePath()),
            "{\n  \"Name\": \"x\\u003cy \\u0026 z\\u003e\",\n  \"Items\": null,\n  \"Extra\": {\n"
            "    \"a\": [],\n    \"b\": 1\n  }\n}");

  record.Items.emplace();
  ASSERT_TRUE(store.Save(record));
  Record loaded;
  ASSERT_TRUE(store.Load(loaded));
  EXPECT_EQ(loaded.Name, record.Name);
  EXPECT_EQ(loaded.Items, std::vector<std::string>{});
  EXPECT_EQ(loaded.Extra, record.Extra);
}

TEST(DiskPersistorTest, DocumentsKeepTheirMemberOrder) {
  testing::TempDir dir;
  const std::string text =
      "{\n  \"z\": [\n    1.5,\n    -2,\n    18446744073709551615\n  ],\n  \"a\": {\n"
      "    \"y\": null,\n    \"b\": \"\\u0026\"\n  },\n  \"e\": {}\n}";
  DiskPersistor<nlohmann::ordered_json> store(testing::WriteFile(dir.path() / "doc.json", text));
  nlohmann::ordered_json document;
  ASSERT_TRUE(store.Load(document));
  ASSERT_TRUE(store.Save(document));
  EXPECT_EQ(testing::ReadFile(store.filePath()), text);
}

}  // namespace
}  // namespace oxtel::host::configuration

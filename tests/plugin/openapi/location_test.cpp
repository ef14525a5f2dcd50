#include "plugin/openapi/location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/english_messages.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::openapi {
namespace {

namespace fs = std::filesystem;
using ClassifyLocationMessageTest = testing::EnglishMessagesTest;

struct Case {
  std::string text;
  bool expected;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(UrlCheckTest, AcceptsUrlShapedTextOnly) {
  // 2082 characters in all, 2 bytes each in the padding: the limit counts
  // characters.
  const std::string prefix = "https://example.com/";
  const std::string longest = prefix + repeat("\xC3\xA9", 2082 - prefix.size());
  const Case cases[] = {
      {"http://1.2.3.4/openapi.json", true},
      {"http://0.1.2.3/openapi.json", false},
      {"http://223.255.255.255", true},
      {"http://224.1.1.1", false},
      {"http://1.2.3.256", false},
      {"http://1.2.3", false},
      {"1.2.3.4", true},
      {"http://[::1]:8080/openapi.json", true},
      {"http://[2001:db8::7]/spec", true},
      {"http://[zz::1]/spec", false},
      {"http://[::1/spec", false},
      {"https://bücher.example/openapi.yaml", true},
      {"http://例え.テスト/spec", true},
      {"https://user:secret@example.com:8443/v2/api-docs?x=1#top", true},
      {"ws://stream.example:8080", true},
      {"gopher://example.com", false},
      {"http://example.com:123456", false},
      {"http://.example.com", false},
      {"http://example.com/%zz", false},
      {"http://-bad.example", false},
      {"petstore.yaml", true},
      {"petstore.yml", true},
      {"specs/api.yaml", true},
      {"myapp", false},
      {"my-app", false},
      {"my.app", true},
      {"./petstore.yaml", false},
      {".\\petstore.yaml", false},
      {"specs\\api.yaml", false},
      {"C:\\specs\\api.json", false},
      {"/home/dev/api.yaml", false},
      {"http://exa mple.com", false},
      {"http://example.com/a b", false},
      {"http://example.com/a\xE3\x80\x80"
       "b",
       false},  // ideographic space
      {"", false},
      {"a.b", false},
      {"a.bc", true},
      {longest, true},
      {longest + "x", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(IsURL(text), expected) << text;
  }
}

TEST(FilePathCheckTest, AcceptsAbsoluteWindowsAndSlashPaths) {
  const Case cases[] = {
      {"C:\\specs\\api.json", true},
      {"c:\\", true},
      {"D:\\my specs\\api v2.yaml\\", true},
      {"C:\\a\\\\b", false},
      {"C:\\a|b", false},
      {"C:\\a\nb", false},
      {"C:/specs/api.json", false},
      {"C:\\" + std::string(32767, 'a'), true},
      {"C:\\" + std::string(32768, 'a'), false},
      {"/home/dev/api.yaml", true},
      {"/home/dev/", true},
      {"/srv/my_file-v2.yaml", true},
      {"/srv/a-b_c.yaml", false},
      {"/home/josé/api.yaml", true},
      {"/my specs/api.yaml", false},
      {"/", false},
      {"specs/api.yaml", false},
      {"./api.yaml", false},
      {"specs\\api.yaml", false},
      {"petstore.yaml", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(IsFilePath(text), expected) << text.substr(0, 40);
  }
}

TEST(IsLocalHostTest, LooksForMarkersAnywhere) {
  const Case cases[] = {
      {"http://127.0.0.1:8080/openapi.json", true},
      {"http://localhost:3000", true},
      {"http://[::1]:8080/spec", true},
      {"http://0.0.0.0/spec", true},
      {"https://api.example.com/localhost/spec.json", true},
      {"https://example.com/openapi.json", false},
      {"http://LOCALHOST:3000", false},
      // The host itself, in any spelling of an address of the machine.
      {"http://127.0.0.2/spec", true},
      {"http://127.1:8080/openapi.json", true},
      {"https://2130706433/openapi.json", true},
      {"http://0x7f.1/openapi.json", true},
      {"http://0:8080/openapi.json", true},
      {"http://[0::1]:8080/openapi.json", true},
      {"http://[::ffff:7f00:1]/openapi.json", true},
      {"127.1:8080/openapi.json", true},
      {"http://user@127.1/openapi.json", true},
      {"http://128.0.0.1/openapi.json", false},
      {"http://10.0.0.1/127.1/openapi.json", false},
      {"2130706433", false},  // a bare word: an application's name
      {"0", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(isLocalHost(text), expected) << text;
  }
}

TEST(LocationTest, NameComesFromTheLastPartUpToTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"./specs/petstore.yaml", "petstore"},
      {"C:\\specs\\orders.json", "orders"},
      {"https://example.com/v2/swagger.json", "swagger"},
      {"a.json.yaml", "a.json"},
      {"specs/api.yml", "api"},
      {"a/b\\c.yaml", "b\\c"},  // the last "/" wins over a later backslash
      {"myapp", "myapp"},
      {"https://example.com/v2/api-docs", "https://example.com/v2/api-docs"},
      {"petstore.YAML", "petstore.YAML"},
      {"specs.json/openapi", "openapi"},
      {"C:\\specs.yaml\\openapi", "openapi"},
  };
  for (const auto& [location, name] : cases) {
    EXPECT_EQ(convertLocationToName(location), name) << location;
  }
}

TEST(LocationTest, CleanPrefixesSlashlessYamlAndJsonNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"petstore.yaml", ".\\petstore.yaml"},
      {"api.json", ".\\api.json"},
      {"C:\\specs\\api.json", ".\\C:\\specs\\api.json"},
      {"./petstore.yaml", "./petstore.yaml"},
      {"C:/specs/api.json", "C:/specs/api.json"},
      {"petstore.yml", "petstore.yml"},
      {"myapp", "myapp"},
  };
  for (const auto& [location, cleaned] : cases) {
    EXPECT_EQ(cleanLocation(location), cleaned) << location;
  }
}

TEST(ClassifyLocationTest, EachRuleChangesItsOwnCasesOnly) {
  const testing::TempDir dir;
  const fs::path file = dir.path() / "petstore.yaml";
  testing::WriteFile(file, "openapi: 3.0.0\n");
  constexpr LocationRules none{};
  constexpr LocationRules clean{.clean_bare_names = true};
  constexpr LocationRules https{.https_text_is_url = true};
  constexpr LocationRules names{.document_names_are_files = true};
  const struct {
    std::string typed;
    LocationRules rules;
    LocationKind kind;
    std::string location;
  } cases[] = {
      {file.string(), none, LocationKind::kFile, file.string()},
      {"/no/such/api.yaml", none, LocationKind::kFile, "/no/such/api.yaml"},
      {"missing.yaml", none, LocationKind::kMissingDocument, "missing.yaml"},
      {"missing.yaml", clean, LocationKind::kMissingDocument, "missing.yaml"},
      {"localhost.json", clean, LocationKind::kLocalMachine, ".\\localhost.json"},
      {"https://bad host/x.json", none, LocationKind::kAppName, "https://bad host/x.json"},
      {"https://bad host/x.json", https, LocationKind::kURL, "https://bad host/x.json"},
      {"https://bad host/x.json", names, LocationKind::kFile, "https://bad host/x.json"},
      {"http://bad host/x", none, LocationKind::kURL, "http://bad host/x"},
      {"my app.yml", none, LocationKind::kMissingDocument, "my app.yml"},
      {"my app.yml", names, LocationKind::kFile, "my app.yml"},
      {"./missing.yaml", none, LocationKind::kFile, "./missing.yaml"},
      {"127.0.0.1:8080/openapi.json", none, LocationKind::kLocalMachine,
       "127.0.0.1:8080/openapi.json"},
      {"https://127.0.0.1/api.json", none, LocationKind::kLocalMachine,
       "https://127.0.0.1/api.json"},
      {"myapp", none, LocationKind::kAppName, "myapp"},
  };
  for (const auto& [typed, rules, kind, location] : cases) {
    const auto classified = ClassifyLocation(typed, rules);
    ASSERT_TRUE(classified) << typed << ": " << classified.error().message;
    EXPECT_EQ(classified->kind, kind) << typed;
    EXPECT_EQ(classified->location, location) << typed;
  }
}

// What could never be read is refused before any route is taken, with what
// to type instead; an existing file of the same name is still a file.
TEST_F(ClassifyLocationMessageTest, FileUrlsAndPortsOutOfRangeAreRefused) {
  constexpr LocationRules validate{.document_names_are_files = true};
  constexpr LocationRules generate{.clean_bare_names = true, .https_text_is_url = true};
  const std::string file = "' is a file URL: give the path of the file itself, as in '";
  const std::string port = "' is out of range: a port is a number from 1 to 65535";
  const struct {
    std::string typed;
    std::string error;
  } cases[] = {
      {"file:///tmp/x.json", "'file:///tmp/x.json" + file + "/tmp/x.json'"},
      {"FILE://localhost/tmp/my%20api.yaml",
       "'FILE://localhost/tmp/my%20api.yaml" + file + "/tmp/my api.yaml'"},
      {"file:///C:/specs/api.json", "'file:///C:/specs/api.json" + file + "C:/specs/api.json'"},
      {"file://server/share/api.json",
       "'file://server/share/api.json" + file + "//server/share/api.json'"},
      {"file:api.json", "'file:api.json" + file + "api.json'"},
      {"http://localhost:99999/x.json", "The port 99999 in 'http://localhost:99999/x.json" + port},
      {"http://127.0.0.1:0/x.json", "The port 0 in 'http://127.0.0.1:0/x.json" + port},
      {"127.0.0.1:65536/openapi.json", "The port 65536 in '127.0.0.1:65536/openapi.json" + port},
      {"https://specs.example.com:70000/api.json",
       "The port 70000 in 'https://specs.example.com:70000/api.json" + port},
      {"http://specs.example.com:999999999999999999999/api.json",
       "The port 999999999999999999999 in "
       "'http://specs.example.com:999999999999999999999/api.json" +
           port},
  };
  for (const auto& c : cases) {
    for (const LocationRules& rules : {validate, generate}) {
      const auto classified = ClassifyLocation(c.typed, rules);
      ASSERT_FALSE(classified) << c.typed;
      EXPECT_EQ(classified.error().message, c.error);
    }
  }
  for (const std::string typed :
       {"http://localhost:65535/x.json", "http://127.0.0.1:1/x.json",
        "https://specs.example.com:08443/api.json", "C:\\specs\\api.json", "myapp:99999"}) {
    EXPECT_TRUE(ClassifyLocation(typed, validate)) << typed;
  }
  const testing::TempDir dir;
  const fs::path named = dir.path() / "file:x.json";
  testing::WriteFile(named, "openapi: 3.0.0\n");
  const auto existing = ClassifyLocation(named.string(), validate);
  ASSERT_TRUE(existing) << existing.error().message;
  EXPECT_EQ(existing->kind, LocationKind::kFile);
}

// A document name without a scheme that is no file here could never be
// fetched by the service: it is a missing document under every rule, while
// files, loopback URLs, URLs with a scheme and other names keep their routes.
TEST(ClassifyLocationTest, DocumentNamesWithoutASchemeThatAreNoFileAreMissingDocuments) {
  constexpr LocationRules validate{.document_names_are_files = true};
  constexpr LocationRules generate{.clean_bare_names = true, .https_text_is_url = true};
  const struct {
    std::string typed;
    LocationKind kind;
  } cases[] = {
      {"missing.json", LocationKind::kMissingDocument},
      {"spec.yml", LocationKind::kMissingDocument},
      {"specs/missing.json", LocationKind::kMissingDocument},
      {"PETSTORE.YAML", LocationKind::kMissingDocument},
      {"api.json?version=2#top", LocationKind::kMissingDocument},
      {"specs.example.com/v1/openapi.yaml", LocationKind::kMissingDocument},
      {"my.app", LocationKind::kURL},
      {"specs.example.com/openapi", LocationKind::kURL},
      {"openapi.txt", LocationKind::kURL},
      {"https://specs.example.com/openapi.json", LocationKind::kURL},
      {"ftp://files.example.com/openapi.yaml", LocationKind::kURL},
      {"localhost/openapi.yaml", LocationKind::kLocalMachine},
      {"127.0.0.1:8080/openapi.json", LocationKind::kLocalMachine},
      {"./missing.yaml", LocationKind::kFile},
      {"/no/such/missing.yaml", LocationKind::kFile},
      {"myapp", LocationKind::kAppName},
  };
  for (const auto& [typed, kind] : cases) {
    for (const LocationRules& rules : {validate, generate}) {
      const auto classified = ClassifyLocation(typed, rules);
      ASSERT_TRUE(classified) << typed << ": " << classified.error().message;
      EXPECT_EQ(classified->kind, kind) << typed;
      if (kind == LocationKind::kMissingDocument) {
        EXPECT_EQ(classified->location, typed);
      }
    }
  }
}

}  // namespace
}  // namespace oxtel::plugin::openapi

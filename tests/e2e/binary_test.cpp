// Runs the built executable as a real process: what the host really sees on
// its two streams and as exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_services.h"
#include "support/session_fixture.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "util/strings.h"
#include "version.h"

namespace oxtel::testing {
namespace {

// A path from UTF-8 text, on every system (a std::string would be read in
// the code page of the C runtime on Windows).
std::filesystem::path Utf8Path(std::string_view text) {
  return std::u8string(text.begin(), text.end());
}

// Each test starts the built executable as a child process and checks its exit status, standard
// output and standard error. Run passes a HOME directory that belongs to the one test and holds no
// session. Tests that need a login write a session file below it, with a FakeService as the
// target, and pass its place in CF_HOME. The service's answers have to be registered before the
// executable runs, because it contacts the service while RunBinary waits for its result.
class BinaryTest : public ::testing::Test {
 protected:
  ProcessResult Run(const std::vector<std::string>& args) {
    return RunBinary(OXTEL_BINARY, args, {{"HOME", home.path().string()}});
  }
  static std::string Fixture(const std::string& name) {
    return ReadFile(std::filesystem::path(OXTEL_SOURCE_DIR) / "tests/plugin/testdata" / name);
  }
  // The metadata fixture with the build's version in place of its
  // placeholders, which name the parts of the project VERSION.
  static std::string MetadataFixture() {
    // Each placeholder is replaced once, so the fixture may hold each of the three only once; a
    // second occurrence would stay in the expected text.
    std::string metadata = Fixture("metadata.json");
    metadata =
        util::ReplaceFirst(metadata, "@PROJECT_VERSION_MAJOR@", std::to_string(version::kMajor));
    metadata =
        util::ReplaceFirst(metadata, "@PROJECT_VERSION_MINOR@", std::to_string(version::kMinor));
    // The patch placeholder is filled from version::kBuild; there is no constant used here that is
    // named after it.
    return util::ReplaceFirst(metadata, "@PROJECT_VERSION_PATCH@", std::to_string(version::kBuild));
  }
  // GoogleTest builds a new fixture object for every test, so no test finds files another one left
  // in its home.
  TempDir home;
};

TEST_F(BinaryTest, MetadataAloneOnStandardOutputWithoutLineBreak) {
  const ProcessResult result = Run({"SendMetadata"});
  EXPECT_EQ(result.status, 0);
  // An exact comparison: a line break at the end of the output would fail here unless the fixture
  // ended in one too.
  EXPECT_EQ(result.out, MetadataFixture());
  EXPECT_EQ(result.err, "");
}

TEST_F(BinaryTest, HelpOnStandardOutputWithStatusZero) {
  const ProcessResult result = Run({"generate", "help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Fixture("help_generate.txt"));
  EXPECT_EQ(result.err, "");
}

TEST_F(BinaryTest, CommandFailureOnStandardOutputWithStatusOne) {
  const ProcessResult result = Run({"validate", "petstore.yaml"});
  EXPECT_EQ(result.status, 1);
  // Only the first line is pinned. A failing command reports on standard output and leaves
  // standard error empty.
  EXPECT_TRUE(result.out.starts_with("FAILED\n")) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST_F(BinaryTest, UnknownCommandOnStandardErrorWithStatusThree) {
  // With an argument after it, SendMetadata is treated as an unknown command: status 3 and a
  // message on standard error, where a failing command gives 1 and uses standard output.
  const ProcessResult result = Run({"SendMetadata", "now"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "No help topic for 'SendMetadata'\n");
}

TEST_F(BinaryTest, ValidatesAgainstTheGeneratorService) {
  FakeService service;
  service.Answer("POST", "/sdkgen/api/validate", 200, R"({"status": "PASS"})");
  const std::string cf_home =
      WriteSessionFile(home.path() / "cf", {.target = service.Url(),
                                            .access_token = "bearer " + MakeTestJwt("u", "n", "e"),
                                            .space_guid = "s1"});
  const ProcessResult result =
      RunBinary(OXTEL_BINARY, {"validate", "https://specs.example.com/openapi.json"},
                {{"HOME", home.path().string()}, {"CF_HOME", cf_home}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  EXPECT_EQ(result.err, "");
  // Exactly one request shows that the success came from the service's verdict and that the
  // validation was not sent twice.
  ASSERT_EQ(service.RequestsTo("POST", "/sdkgen/api/validate").size(), 1u);
}

// The archive lands where the command line says, under names in any
// script: the SDK's name and the output directory reach the file system as
// typed.
TEST_F(BinaryTest, GeneratesAndSavesTheArchive) {
  FakeService service;
  const std::string archive = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  service.Answer("POST", "/sdkgen/api/generator/android", 202,
                 R"({"job": {"id": "j1", "url": ")" + service.Url("/files/j1.zip") + R"("}})");
  service.Answer("GET", "/sdkgen/api/generator/j1/status", 200, R"({"status": "FINISHED"})");
  service.Answer("GET", "/files/j1.zip", 200, archive, "application/zip");
  const std::string cf_home =
      WriteSessionFile(home.path() / "cf", {.target = service.Url(),
                                            .access_token = "bearer " + MakeTestJwt("u", "n", "e"),
                                            .space_guid = "s1"});
  const struct {
    const char* directory;
    std::vector<std::string> name;  // the SDK name argument, if any
    const char* file;
  } cases[] = {
      {"out", {}, "pets.zip"},
      {"sortie-\u00e9t\u00e9", {"\u5ba0\u7269"}, "\u5ba0\u7269.zip"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path dir = home.path() / Utf8Path(c.directory);
    std::filesystem::create_directories(dir);
    const std::string out = dir.string();
    std::vector<std::string> args = {"generate", "https://specs.example.com/pets.json"};
    args.insert(args.end(), c.name.begin(), c.name.end());
    args.insert(args.end(), {"--android", "--output", out});
    const ProcessResult result =
        RunBinary(OXTEL_BINARY, args, {{"HOME", home.path().string()}, {"CF_HOME", cf_home}});
    EXPECT_EQ(result.status, 0) << c.file << "\n" << result.out;
    const std::string name = c.name.empty() ? "pets" : c.name[0];
    EXPECT_EQ(result.out, "The '" + name +
                              "' SDK has been successfully generated and placed into " + out + "/" +
                              c.file + "\nOK\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(dir / Utf8Path(c.file)), archive);
  }
}

}  // namespace
}  // namespace oxtel::testing

/*
 * Drives plugin::Start with a fake plugin and in-memory streams. Given the single argument
 * SendMetadata, Start prints the plugin's metadata as JSON; otherwise it calls Run and turns the
 * returned status, or a thrown FatalCondition, into the exit status. Tests set the fake's fields
 * before Start and read its recorded arguments afterwards. The last test checks the version and
 * command records on their own.
 */
#include "host/plugin/plugin.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "support/temp_dir.h"

namespace oxtel::host::plugin {
namespace {

struct FakePlugin : Plugin {
  PluginMetadata GetMetadata() override {
    PluginMetadata metadata;
    metadata.Name = "Fake<&>";
    metadata.Version = {1, 2, 3};
    metadata.Commands.push_back({"ns", "cmd", "", "line\n\tnext", "use", {}});
    return metadata;
  }
  int Run(PluginContext&, const std::vector<std::string>& args) override {
    // Stored before the throw, so the arguments are recorded even when the run ends with a fatal
    // condition.
    received = args;
    if (fatal) throw FatalCondition{*fatal};
    return status;
  }
  int status = 0;
  std::vector<std::string> received;
  std::optional<std::string> fatal;
};

struct Outcome {
  int status;
  std::string out;
};

class StartTest : public ::testing::Test {
 protected:
  Outcome Start(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    ProcessIo io{in, out, err, false};
    const int status = plugin::Start(fake, args, env, io);
    return {status, out.str()};
  }
  testing::TempDir home;
  // Reads home, so it must be declared after it: members are initialized in declaration order.
  util::Environment env{{{"HOME", home.path().string()}}};
  FakePlugin fake;
};

TEST_F(StartTest, MetadataModeWritesCompactJsonWithoutLineBreak) {
  const Outcome outcome = Start({"SendMetadata"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            R"({"Name":"Fake\u003c\u0026\u003e","Version":{"Major":1,"Minor":2,"Build":3},)"
            R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},"Namespaces":[],)"
            R"("Commands":[{"Namespace":"ns","Name":"cmd","Alias":"","Description":"line\n\tnext",)"
            R"("Usage":"use","Flags":[]}]})");
  // Had Run been called, this would hold "SendMetadata".
  EXPECT_TRUE(fake.received.empty());
}

TEST_F(StartTest, RunModeHandsTheArgumentsToThePlugin) {
  EXPECT_EQ(Start({}).status, 0);
  // With a second argument the same word is no longer a metadata request and reaches Run like
  // other arguments.
  EXPECT_EQ(Start({"SendMetadata", "x"}).status, 0);
  EXPECT_EQ(fake.received, (std::vector<std::string>{"SendMetadata", "x"}));
}

TEST_F(StartTest, RunModeEndsWithThePluginsStatus) {
  fake.status = 3;
  EXPECT_EQ(Start({"no-such-command"}).status, 3);
}

TEST_F(StartTest, FatalConditionsBecomeExitStatuses) {
  // A value becomes the status only if all of it parses as an int. "+4" gives 4, but "12 monkeys"
  // and the twenty-digit number, which overflows, are printed and give 1. An empty value gives 1
  // and prints nothing.
  const struct {
    std::string value;
    int status;
    std::string printed;
  } cases[] = {
      {"2", 2, ""},
      {"-3", -3, ""},
      {"+4", 4, ""},
      {"", 1, ""},
      {"Configuration error: boom", 1, "Configuration error: boom"},
      {"12 monkeys", 1, "12 monkeys"},
      {"99999999999999999999", 1, "99999999999999999999"},
  };
  for (const auto& c : cases) {
    fake.fatal = c.value;
    const Outcome outcome = Start({"validate"});
    EXPECT_EQ(outcome.status, c.status) << c.value;
    EXPECT_EQ(outcome.out, c.printed) << c.value;
  }
}

TEST(MetadataRecordsTest, NamesAndVersions) {
  EXPECT_EQ((VersionType{0, 1, 21}).String(), "0.1.21");
  Command command{"sdk", "generate", "", "", "", {}};
  EXPECT_EQ(command.FullName(), "sdk generate");
  EXPECT_EQ(command.FullNames(), std::vector<std::string>{"sdk generate"});
  // Without a namespace the name has no leading space, and a non-empty alias adds a second full
  // name.
  command.Namespace = "";
  command.Alias = "g";
  EXPECT_EQ(command.FullNames(), (std::vector<std::string>{"generate", "g"}));
}

}  // namespace
}  // namespace oxtel::host::plugin

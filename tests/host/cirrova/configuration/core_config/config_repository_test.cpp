#include "host/cirrova/configuration/core_config/config_repository.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace oxtel::host::configuration::core_config {
namespace {

namespace fs = std::filesystem;

class ConfigRepositoryTest : public ::testing::Test {
 protected:
  ErrorHandler Collect() {
    return [this](const std::string& message) { errors_.push_back(message); };
  }

  testing::TempDir dir_;
  std::vector<std::string> errors_;
};

TEST_F(ConfigRepositoryTest, OpensTheFilesTheEnvironmentLocates) {
  testing::WriteFile(dir_.path() / "home/.cf/config.json",
                     R"({"ConfigVersion":3,"Target":"https://api.x","AccessToken":"bearer t"})");
  testing::WriteFile(dir_.path() / "host/.cirrova/config.json", R"({"Locale":"ja-JP"})");
  const util::Environment env({{"HOME", dir_.Join("home")}, {"CIRROVA_HOME", dir_.Join("host")}});
  auto repo = NewCoreConfig(env, Collect());
  EXPECT_EQ(repo->APIEndpoint(), "https://api.x");
  EXPECT_TRUE(repo->IsLoggedIn());
  EXPECT_EQ(repo->Locale(), "ja-JP");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ConfigRepositoryTest, UnlocatableSessionIsReportedAndReadsEmpty) {
  const util::Environment env(
      {{"CF_HOME", dir_.Join("missing")}, {"CIRROVA_HOME", dir_.Join("host")}});
  auto repo = NewCoreConfig(env, Collect());
  ASSERT_EQ(errors_, std::vector<std::string>{"Error locating CF_HOME folder '" +
                                              dir_.Join("missing") + "'"});
  EXPECT_FALSE(repo->IsLoggedIn());
  EXPECT_EQ(repo->Locale(), "");
  EXPECT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_.Join("host/.cirrova/config.json")));
}

TEST_F(ConfigRepositoryTest, APICacheIsValidForTheSessionsEndpoint) {
  const std::string session = testing::WriteFile(dir_.path() / "session.json",
                                                 R"({"ConfigVersion":3,"Target":"https://api.x"})");
  auto repo = NewCoreConfigFromPath(session, dir_.Join("host.json"), Collect());
  EXPECT_FALSE(repo->APICacheValid());
  repo->SetAPICache({"https://api.x", "eu-de"});
  EXPECT_TRUE(repo->APICacheValid());
  repo->ClearAPICache();
  EXPECT_EQ(repo->APICache(), (CRAPICache{"https://api.x", ""}));
  EXPECT_TRUE(repo->APICacheValid());
  repo->SetAPIEndpoint("https://api.other");
  EXPECT_FALSE(repo->APICacheValid());

  // Two empty endpoints are equal.
  auto empty = NewCoreConfigFromPath(dir_.Join("none.json"), dir_.Join("host2.json"), Collect());
  EXPECT_TRUE(empty->APICacheValid());
  EXPECT_TRUE(errors_.empty());
}

// Two runs at once, each renewing the session's tokens and writing a host
// setting: every write succeeds and both files survive, each holding one
// run's values.
TEST_F(ConfigRepositoryTest, ConcurrentRunsLoseNeitherFile) {
  const std::string session = testing::WriteFile(
      dir_.path() / "home/.cf/config.json",
      R"({"ConfigVersion":3,"Target":"https://api.x","AccessToken":"bearer old","Keep":1})");
  const std::string host =
      testing::WriteFile(dir_.path() / "host/.cirrova/config.json", R"({"Locale":"en-US"})");
  std::vector<pid_t> runs;
  for (const std::string run : {"a", "b"}) {
    const pid_t child = ::fork();
    if (child == 0) {
      int errors = 0;
      for (int i = 0; i < 25; ++i) {
        auto repo = NewCoreConfigFromPath(session, host, [&](const std::string&) { ++errors; });
        repo->SetAccessToken("bearer " + run);
        repo->SetRefreshToken("refresh " + run);
        repo->SetLocale(run == "a" ? "fr-FR" : "de-DE");
      }
      ::_exit(errors == 0 ? 0 : 1);
    }
    runs.push_back(child);
  }
  for (const pid_t child : runs) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto repo = NewCoreConfigFromPath(session, host, Collect());
  EXPECT_EQ(repo->APIEndpoint(), "https://api.x");
  EXPECT_TRUE(repo->AccessToken() == "bearer a" || repo->AccessToken() == "bearer b");
  EXPECT_TRUE(repo->Locale() == "fr-FR" || repo->Locale() == "de-DE");
  EXPECT_NE(testing::ReadFile(session).find("\"Keep\": 1"), std::string::npos);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "home/.cf"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "host/.cirrova"), {}), 1);
}

}  // namespace
}  // namespace oxtel::host::configuration::core_config

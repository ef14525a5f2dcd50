// Runs of separate processes at once, made by fork(2).
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/cirrova/configuration/core_config/config_repository.h"
#include "host/cirrova/configuration/core_config/config_repository_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::host::configuration::core_config {
namespace {

namespace fs = std::filesystem;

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

#include "host/cirrova/configuration/core_config/config_repository.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "host/cirrova/configuration/core_config/config_repository_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::host::configuration::core_config {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace oxtel::host::configuration::core_config

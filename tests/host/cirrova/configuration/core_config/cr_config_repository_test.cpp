#include "host/cirrova/configuration/core_config/cr_config_repository.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "host/plugin/process.h"
#include "settings.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace oxtel::host::configuration::core_config {
namespace {

namespace fs = std::filesystem;

// The permission bits of `path` are `mode`, where the system keeps such
// bits (not on Windows).
void ExpectMode(const std::string& path, unsigned mode) {
  if (const auto bits = testing::PermissionBits(path)) {
    EXPECT_EQ(*bits, mode) << path;
  }
}

class CRConfigRepositoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<CRReadWriter> Open() {
    return NewCRConfigRepository(
        std::make_shared<DiskPersistor<CRConfigData>>(path_),
        [this](const std::string& message) { errors_.push_back(message); });
  }
  std::string Write(const std::string& content) { return testing::WriteFile(path_, content); }
  std::string Content() const { return testing::ReadFile(path_); }

  testing::TempDir dir_;
  std::string path_ = dir_.Join("home/.cirrova/config.json");
  std::vector<std::string> errors_;
};

TEST_F(CRConfigRepositoryTest, MissingFileIsCreatedWithTheDefaults) {
  auto repo = Open();
  EXPECT_FALSE(fs::exists(path_));  // nothing is read before the first operation
  EXPECT_EQ(repo->Locale(), "");
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(Content(), std::string("{\n"
                                   "  \"Target\": \"\",\n"
                                   "  \"Region\": \"\",\n"
                                   "  \"PluginRepos\": [\n"
                                   "    {\n"
                                   "      \"Name\": \"Cirrova\",\n"
                                   "      \"URL\": \"") +
                           settings::kDefaultPluginRepoUrl +
                           "\"\n"
                           "    }\n"
                           "  ],\n"
                           "  \"Locale\": \"\",\n"
                           "  \"Trace\": \"\",\n"
                           "  \"ColorEnabled\": \"\",\n"
                           "  \"HTTPTimeout\": 0,\n"
                           "  \"CLIInfoEndpoint\": \"\",\n"
                           "  \"CheckCLIVersionDisabled\": false,\n"
                           "  \"UsageStatsDisabled\": false\n"
                           "}");
  ExpectMode(path_, 0600);
  ExpectMode(dir_.Join("home/.cirrova"), 0700);
  EXPECT_EQ(repo->CLIInfoEndpoint(), settings::kDefaultCliInfoEndpoint);
}

TEST_F(CRConfigRepositoryTest, ReadsMembersWithoutRegardToLetterCase) {
  Write(R"({"locale":"fr-FR","TRACE":"true","colorEnabled":"false","httptimeout":12,
            "target":"https://api.x","Region":"eu","PluginRepos":null,"Extra":{"kept":"no"},
            "cliinfoendpoint":"https://info.x","CheckCLIVersionDisabled":true})");
  auto repo = Open();
  EXPECT_EQ(repo->Locale(), "fr-FR");
  EXPECT_EQ(repo->Trace(), "true");
  EXPECT_EQ(repo->ColorEnabled(), "false");
  EXPECT_EQ(repo->HTTPTimeout(), 12);
  EXPECT_EQ(repo->APICache(), (CRAPICache{"https://api.x", "eu"}));
  EXPECT_EQ(repo->CLIInfoEndpoint(), "https://info.x");
  EXPECT_TRUE(repo->CheckCLIVersionDisabled());
  EXPECT_FALSE(repo->UsageStatsDisabled());
  EXPECT_TRUE(repo->PluginRepos().empty());
  EXPECT_TRUE(errors_.empty());

  // A save writes the record in its own layout; the null list stays null.
  repo->SetUsageStatsDisabled(true);
  EXPECT_NE(Content().find("\"Locale\": \"fr-FR\""), std::string::npos);
  EXPECT_NE(Content().find("\"PluginRepos\": null"), std::string::npos);
  EXPECT_NE(Content().find("\"UsageStatsDisabled\": true"), std::string::npos);
}

TEST_F(CRConfigRepositoryTest, BrokenFileIsReportedAndNeverOverwritten) {
  const std::string broken = "{\"Locale\": \"de-DE\", \"Trace\": tru";
  Write(broken);
  fs::permissions(path_, fs::perms(0644));
  auto repo = Open();
  EXPECT_EQ(repo->Locale(), "");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("invalid JSON at line 1, column ", 0), 0u) << errors_[0];

  repo->SetLocale("it-IT");
  EXPECT_EQ(repo->Locale(), "it-IT");  // the change stays in memory
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[1],
            "refusing to overwrite the host configuration file, which could not be loaded: " +
                errors_[0]);
  EXPECT_EQ(Content(), broken);
  ExpectMode(path_, 0644);
}

TEST_F(CRConfigRepositoryTest, UnreadableFileIsReported) {
  fs::create_directories(path_);  // a directory where the file should be
  auto repo = Open();
  EXPECT_EQ(repo->HTTPTimeout(), 0);
  EXPECT_EQ(errors_, std::vector<std::string>{"read " + path_ + ": is a directory"});
}

TEST_F(CRConfigRepositoryTest, ChangesAreSavedAndKeepThePermissionBits) {
  Write(R"({"Target":"https://api.x","Region":"eu"})");
  fs::permissions(path_, fs::perms(0640));
  auto repo = Open();
  repo->SetAPICache({"https://api.y", "us"});
  repo->ClearAPICache();
  repo->SetHTTPTimeout(30);
  repo->SetTrace("/tmp/trace");
  repo->SetColorEnabled("true");
  repo->SetCLIInfoEndpoint("https://info.y");
  repo->SetCheckCLIVersionDisabled(true);
  EXPECT_TRUE(errors_.empty());
  ExpectMode(path_, 0640);

  auto reopened = Open();
  EXPECT_EQ(reopened->APICache(), (CRAPICache{"https://api.y", ""}));
  EXPECT_EQ(reopened->HTTPTimeout(), 30);
  EXPECT_EQ(reopened->Trace(), "/tmp/trace");
  EXPECT_EQ(reopened->ColorEnabled(), "true");
  EXPECT_EQ(reopened->CLIInfoEndpoint(), "https://info.y");
  EXPECT_TRUE(reopened->CheckCLIVersionDisabled());
}

TEST_F(CRConfigRepositoryTest, PluginRepositoriesMatchByName) {
  Write(R"({"PluginRepos":[{"Name":"Ünïcode","URL":"u1"}]})");
  auto repo = Open();
  repo->SetPluginRepo({"Mine", "m1"});
  repo->SetPluginRepo({"Mine", "m2"});
  ASSERT_EQ(repo->PluginRepos().size(), 3u);
  EXPECT_EQ(repo->PluginRepo("üNÏCODE"), (PluginRepo{"Ünïcode", "u1"}));
  EXPECT_EQ(repo->PluginRepo("mINE"), (PluginRepo{"Mine", "m1"}));
  EXPECT_EQ(repo->PluginRepo("other"), std::nullopt);

  repo->UnSetPluginRepo("MINE");
  repo->UnSetPluginRepo("absent");
  EXPECT_EQ(repo->PluginRepos(), (std::vector<PluginRepo>{{"Ünïcode", "u1"}, {"Mine", "m2"}}));
  EXPECT_EQ(Open()->PluginRepos(), repo->PluginRepos());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(CRConfigRepositoryTest, ThrowingHandlerLeavesTheRepositoryUsable) {
  Write("not json");
  auto repo = NewCRConfigRepository(
      std::make_shared<DiskPersistor<CRConfigData>>(path_), [](const std::string& message) {
        throw plugin::FatalCondition{"Configuration error: " + message};
      });
  EXPECT_THROW(repo->Locale(), plugin::FatalCondition);
  EXPECT_EQ(repo->Locale(), "");  // loaded once: no second report
  EXPECT_THROW(repo->SetLocale("x"), plugin::FatalCondition);
  EXPECT_EQ(repo->Locale(), "x");  // and the lock was released
  EXPECT_EQ(Content(), "not json");
}

// Counts the loads and saves of a real file store.
class CountingPersistor final : public Persistor<CRConfigData> {
 public:
  explicit CountingPersistor(std::string path) : disk_(std::move(path)) {}
  LoadStatus Load(CRConfigData& record) override {
    ++loads;
    return disk_.Load(record);
  }
  util::Status Save(const CRConfigData& record) override {
    ++saves;
    return disk_.Save(record);
  }
  std::atomic<int> loads = 0;
  std::atomic<int> saves = 0;

 private:
  DiskPersistor<CRConfigData> disk_;
};

TEST_F(CRConfigRepositoryTest, ConcurrentFirstUseLoadsOnce) {
  auto store = std::make_shared<CountingPersistor>(path_);
  auto repo = NewCRConfigRepository(store, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&repo, i] {
      if (i % 2 == 0) {
        EXPECT_EQ(repo->PluginRepos().size(), 1u);
      } else {
        repo->SetLocale("en-US");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store->loads, 1);
  EXPECT_EQ(store->saves, 1 + 4);  // the created file, then each change
  EXPECT_EQ(Open()->Locale(), "en-US");
}

TEST_F(CRConfigRepositoryTest, UnSetMatchesNamesUnderTheSameFoldingAsPluginRepo) {
  Write(R"({"PluginRepos":[{"Name":"Straße","URL":"s"},{"Name":"ΣΟΦΊΑ","URL":"g"},)"
        R"({"Name":"Ꭰꮳ","URL":"c"}]})");
  auto repo = Open();
  for (const char* name : {"STRASSE", "σοφία", "ꭰᏣ"}) {
    EXPECT_TRUE(repo->PluginRepo(name).has_value()) << name;
    repo->UnSetPluginRepo(name);
    EXPECT_FALSE(repo->PluginRepo(name).has_value()) << name;
  }
  EXPECT_TRUE(repo->PluginRepos().empty());
  EXPECT_TRUE(errors_.empty());
}

// Stands for another process that writes the host file right after this one
// found it missing.
class LateWriterPersistor final : public Persistor<CRConfigData> {
 public:
  LateWriterPersistor(std::string path, std::string content)
      : path_(path), content_(std::move(content)), disk_(std::move(path)) {}
  LoadStatus Load(CRConfigData& record) override {
    auto loaded = disk_.Load(record);
    if (!loaded && loaded.error().not_found && !wrote_) {
      wrote_ = true;
      testing::WriteFile(path_, content_);
    }
    return loaded;
  }
  util::Status Save(const CRConfigData& record) override { return disk_.Save(record); }
  util::Result<bool> Create(const CRConfigData& record) override { return disk_.Create(record); }

 private:
  std::string path_;
  std::string content_;
  DiskPersistor<CRConfigData> disk_;
  bool wrote_ = false;
};

TEST_F(CRConfigRepositoryTest, DefaultsNeverReplaceAFileWrittenMeanwhile) {
  const std::string theirs = R"({"Locale":"fr-FR","PluginRepos":[]})";
  auto repo =
      NewCRConfigRepository(std::make_shared<LateWriterPersistor>(path_, theirs),
                            [this](const std::string& message) { errors_.push_back(message); });
  EXPECT_EQ(repo->Locale(), "fr-FR");
  EXPECT_TRUE(repo->PluginRepos().empty());
  EXPECT_EQ(Content(), theirs);
  EXPECT_TRUE(errors_.empty());
  const std::vector<std::string> left = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }();
  EXPECT_EQ(left, std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace oxtel::host::configuration::core_config

/*
 * Checks how the host's directories and files, and the Cloud Foundry session file, are located
 * from environment variables. Two tests walk tables that pair a set of variables with the expected
 * paths, handing the variables over as a map. The last test works on a real temporary directory,
 * because there the lookup also creates what it names.
 */
#include "host/cirrova/configuration/config_helpers/config_helpers.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/system_files.h"
#include "support/temp_dir.h"

namespace oxtel::host::configuration {
namespace {

namespace fs = std::filesystem;

TEST(ConfigHelpersTest, LocatesTheHostFilesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::string home;
    std::string config_dir;
  };
  // The rows fix the order of precedence: HOMEDRIVE joined to HOMEPATH, then USERPROFILE, then
  // HOME, with an empty variable counting as unset. CIRROVA_HOME moves the configuration directory
  // but not the home directory. The home is returned as given while the directory built from it is
  // normalised: "/p//x/" stays so, yet leads to "/p/x/.cirrova". With no variables the directory
  // is the relative ".cirrova".
  const Case cases[] = {
      {{{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\x"}, {"USERPROFILE", "/p"}, {"HOME", "/h"}},
       "C:\\Users\\x",
       "C:\\Users\\x/.cirrova"},
      {{{"HOMEDRIVE", ""}, {"HOMEPATH", ""}, {"USERPROFILE", "/p//x/"}, {"HOME", "/h"}},
       "/p//x/",
       "/p/x/.cirrova"},
      {{{"HOMEPATH", "/only/path"}}, "/only/path", "/only/path/.cirrova"},
      {{{"USERPROFILE", ""}, {"HOME", "/home/u"}}, "/home/u", "/home/u/.cirrova"},
      {{{"HOME", "/home/u"}, {"CIRROVA_HOME", "/srv/./cirrova/"}},
       "/home/u",
       "/srv/cirrova/.cirrova"},
      {{{"HOME", "/home/u"}, {"CIRROVA_HOME", ""}}, "/home/u", "/home/u/.cirrova"},
      {{}, "", ".cirrova"},
  };
  for (const auto& c : cases) {
    const util::Environment env(c.env);
    const std::string label = c.config_dir;
    EXPECT_EQ(UserHomeDir(env), c.home) << label;
    EXPECT_EQ(ConfigDir(env), c.config_dir) << label;
    EXPECT_EQ(ConfigFilePath(env), c.config_dir + "/config.json") << label;
    EXPECT_EQ(PluginRepoDir(env), c.config_dir + "/plugins") << label;
    EXPECT_EQ(PluginDir(env, "Oxtel-sdk-gen"), c.config_dir + "/plugins/Oxtel-sdk-gen") << label;
  }
}

TEST(ConfigHelpersTest, LocatesTheSessionFile) {
  testing::TempDir dir;
  const std::string cf_home = dir.Join("cf");
  // The folder has to exist, since a CF_HOME that names a missing one is an error, as the last row
  // expects.
  fs::create_directory(cf_home);
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    util::Result<std::string> path;
  };
  // An empty CF_HOME falls back to the home directory, and a trailing slash on it does not double
  // the separator in the result.
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.cf/config.json"},
      {{{"HOME", "/home/u"}, {"CF_HOME", ""}}, "/home/u/.cf/config.json"},
      {{{"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\u"}}, "D:\\u/.cf/config.json"},
      {{{"HOME", "/home/u"}, {"CF_HOME", cf_home + "/"}}, cf_home + "/.cf/config.json"},
      {{{"CF_HOME", dir.Join("missing")}},
       util::Fail("Error locating CF_HOME folder '" + dir.Join("missing") + "'")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CFConfigFilePath(util::Environment(c.env)), c.path);
  }
}

TEST(ConfigHelpersTest, TmpDirIsCreatedAndFailureIgnored) {
  testing::TempDir dir;
  const util::Environment env({{"CIRROVA_HOME", dir.Join("a/b")}});
  EXPECT_EQ(cirrovaTmpDir(env), dir.Join("a/b/.cirrova/tmp"));
  ASSERT_TRUE(fs::is_directory(dir.Join("a/b/.cirrova/tmp")));
  if (const auto bits = testing::PermissionBits(dir.Join("a/b/.cirrova/tmp"))) {
    // umask can only be read by setting it, so it is set to 0 and put back at once. The expected
    // bits follow from it: a mask of 022 leaves 0755, a mask of 077 leaves 0700.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(*bits, 0755u & ~mask);
  }

  // A regular file stands where a parent directory is needed, so the directory cannot be created;
  // the path is still returned as if it had been.
  testing::WriteFile(dir.path() / "file", "");
  const util::Environment blocked({{"CIRROVA_HOME", dir.Join("file")}});
  EXPECT_EQ(cirrovaTmpDir(blocked), dir.Join("file/.cirrova/tmp"));
}

}  // namespace
}  // namespace oxtel::host::configuration

#include "plugin/commands/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/cirrova/configuration/core_config/config_repository.h"
#include "host/cirrova/terminal/color.h"
#include "plugin/i18n/i18n.h"
#include "support/english_messages.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::commands {
namespace {

using host::terminal::InitColorSupport;

using MessageTest = testing::EnglishMessagesTest;
using testing::ColorEnv;

class LoginGuardTest : public MessageTest {
 protected:
  std::unique_ptr<host::plugin::PluginContext> Context(const std::string& token) {
    env.Set("CIRROVA_HOME", dir.Join("host"));
    env.Set("CF_HOME", dir.Join("cf"));
    testing::WriteFile(dir.path() / "cf/.cf/config.json",
                       R"({"ConfigVersion": 3, "AccessToken": ")" + token + R"("})");
    auto config = host::configuration::core_config::NewCoreConfig(
        env, [](const std::string& message) { FAIL() << message; });
    return host::plugin::NewPluginContext("Oxtel-sdk-gen", config, env);
  }

  testing::TempDir dir;
  util::Environment env;
};

TEST_F(LoginGuardTest, PassesWithATokenAndNamesTheLoginCommandWithout) {
  EXPECT_TRUE(requireLoggedIn(*Context("bearer abc")).has_value());

  InitColorSupport(ColorEnv("true"));
  const auto status = requireLoggedIn(*Context(""));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message,
            "Not logged in. Use '\x1b[1;33mcirrova login\x1b[0m' to log in.");
}

}  // namespace
}  // namespace oxtel::plugin::commands

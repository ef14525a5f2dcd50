/*
 * Checks what a PluginContext answers when it is built from two files: a host config under
 * CIRROVA_HOME and a session config under CF_HOME. The fixture writes both into a temporary
 * directory before each test, and Context() then loads a new config from them and wraps it. Tests
 * that need environment variables set them before they call Context(), so the expectations hold
 * whether a variable is read at construction or later. The last test also writes through the
 * context and reads the result back from disk.
 */
#include "host/plugin/plugin_context.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/cirrova/configuration/core_config/config_repository.h"
#include "support/temp_dir.h"

namespace oxtel::host::plugin {
namespace {

namespace fs = std::filesystem;

class PluginContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("CIRROVA_HOME", dir.Join("host"));
    env.Set("CF_HOME", dir.Join("cf"));
    // Target differs from the one in the session file, so APIEndpoint() shows which file wins.
    // Region, Trace, ColorEnabled and HTTPTimeout stand only here.
    testing::WriteFile(dir.path() / "host/.cirrova/config.json",
                       R"({"Target": "https://api.old.example", "Region": "eu-de",
                           "Trace": "/tmp/trace.log", "ColorEnabled": "true", "HTTPTimeout": 7})");
    // The access token has no JWT structure, so no claims can be read from it. The -1 checks that
    // a negative limit arrives unchanged.
    testing::WriteFile(dir.path() / "cf/.cf/config.json", R"({
      "ConfigVersion": 3, "Target": "https://api.new.example", "APIVersion": "2.1",
      "AccessToken": "bearer not-a-jwt",
      "OrganizationFields": {"GUID": "o1", "Name": "org", "QuotaDefinition": {
        "guid": "q1", "name": "default", "memory_limit": 10240, "instance_memory_limit": -1,
        "total_routes": 1000, "total_services": 100, "non_basic_services_allowed": true,
        "app_instance_limit": 25, "total_reserved_route_ports": 4}},
      "SpaceFields": {"GUID": "s1", "Name": "dev", "AllowSSH": true}})");
  }

  std::unique_ptr<PluginContext> Context() {
    // FAIL() returns from the enclosing function without a value, so it needs a callback that
    // returns void. An error reported while loading fails the test with its message.
    auto config = configuration::core_config::NewCoreConfig(
        env, [](const std::string& message) { FAIL() << message; });
    return NewPluginContext("Oxtel-sdk-gen", config, env);
  }

  testing::TempDir dir;
  util::Environment env;
};

TEST_F(PluginContextTest, AnswersFromTheSessionAndTheHostFile) {
  auto context = Context();
  EXPECT_TRUE(context->IsLoggedIn());
  EXPECT_TRUE(context->HasAPIEndpoint());
  EXPECT_EQ(context->APIEndpoint(), "https://api.new.example");
  EXPECT_EQ(context->AccessToken(), "bearer not-a-jwt");
  EXPECT_EQ(context->HTTPTimeout(), 7);
  // The cached region is answered even though the endpoint has changed since.
  EXPECT_EQ(context->Region(), "eu-de");
  EXPECT_EQ(context->CurrentSpace().Name, "dev");
  EXPECT_TRUE(context->CurrentSpace().AllowSSH);
  const Organization org = context->CurrentOrg();
  EXPECT_EQ(org.GUID, "o1");
  EXPECT_EQ(org.QuotaDefinition.MemoryLimitInMB, 10240);
  EXPECT_EQ(org.QuotaDefinition.InstanceMemoryLimitInMB, -1);
  EXPECT_EQ(org.QuotaDefinition.AppInstanceLimit, 25);
  EXPECT_TRUE(org.QuotaDefinition.NonBasicServicesAllowed);
}

TEST_F(PluginContextTest, UndecodableTokenGivesEmptyClaimsButStaysLoggedIn) {
  auto context = Context();
  EXPECT_TRUE(context->IsLoggedIn());
  EXPECT_EQ(context->UserGUID(), "");
  EXPECT_EQ(context->Username(), "");
  EXPECT_EQ(context->UserEmail(), "");
}

TEST_F(PluginContextTest, EnvironmentOverridesWhenSetAndNotEmpty) {
  // An empty variable counts as unset: Trace() falls back to the file's path, while the non-empty
  // CIRROVA_COLOR beats the file's "true".
  env.Set("CIRROVA_TRACE", "");
  env.Set("CIRROVA_COLOR", "false");
  auto context = Context();
  EXPECT_EQ(context->Trace(), "/tmp/trace.log");
  EXPECT_EQ(context->ColorEnabled(), "false");
  EXPECT_EQ(context->CommandNamespace(), "");
  env.Set("CIRROVA_TRACE", "true");
  env.Set("CIRROVA_PLUGIN_NAMESPACE", "sdk");
  auto overridden = Context();
  EXPECT_EQ(overridden->Trace(), "true");
  EXPECT_EQ(overridden->CommandNamespace(), "sdk");
}

TEST_F(PluginContextTest, PluginDirectoryHoldsThePluginsOwnSettings) {
  auto context = Context();
  const fs::path plugin_dir = dir.path() / "host/.cirrova/plugins/Oxtel-sdk-gen";
  EXPECT_EQ(context->PluginDirectory(), plugin_dir.string());
  // SetUp creates no plugins directory, so by the time Set returns the directory must exist and
  // the value must be on disk.
  ASSERT_TRUE(context->PluginConfig().Set("answer", 42));
  EXPECT_EQ(testing::ReadFile(plugin_dir / "config.json"), "{\n  \"answer\": 42\n}");
}

}  // namespace
}  // namespace oxtel::host::plugin

/*
 * Checks the adapter that reads and changes a Cloud Foundry session kept as a JSON file on disk.
 * Each test opens an adapter over one file in a temporary directory, either writing the file first
 * or letting the setters produce it. Getters answer from what was loaded, and Reload is what
 * brings in later changes to the file. Errors the adapter reports are collected, so a test can
 * also require that there were none.
 */
#include "host/cirrova/configuration/core_config/cf_config_adapter.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace oxtel::host::configuration::core_config {
namespace {

// {"user_id":"u1","user_name":"bob?","email":"b@x"}
const char kToken[] =
    "bearer eyJhbGciOiJSUzI1NiJ9.eyJ1c2VyX2lkIjoidTEiLCJ1c2VyX25hbWUiOiJib2I_IiwiZW1haWwiOiJiQHgifQ"
    ".c2ln";

class CFConfigAdapterTest : public ::testing::Test {
 protected:
  // Each call builds a new persistor and adapter over the same path, so two adapters share nothing
  // but the file. The callback holds a pointer to the fixture, which therefore has to outlive the
  // adapter.
  std::shared_ptr<CFReadWriter> Open() {
    return NewCFConfigAdapterFromPersistor(
        std::make_shared<DiskPersistor<nlohmann::ordered_json>>(path_),
        [this](const std::string& message) { errors_.push_back(message); });
  }
  void Write(const std::string& content) { testing::WriteFile(path_, content); }

  // Declared before path_, whose initialiser uses it: members are initialised in the order of
  // declaration.
  testing::TempDir dir_;
  std::string path_ = dir_.Join(".cf/config.json");
  std::vector<std::string> errors_;
};

TEST_F(CFConfigAdapterTest, AnswersFromTheSession) {
  Write(std::string(R"({
    "ConfigVersion": 3, "Target": "https://api.x", "APIVersion": "2.100.0",
    "AuthorizationEndpoint": "https://login.x", "UaaEndpoint": "https://uaa.x",
    "LoggregatorEndPoint": "wss://loggregator.x:443/loggregator", "DopplerEndPoint": "",
    "RoutingAPIEndpoint": "https://routing.x", "SSHOAuthClient": "ssh-proxy",
    "RefreshToken": "refresh", "SSLDisabled": true, "AccessToken": ")") +
        kToken + R"(",
    "OrganizationFields": {"GUID": "o1", "Name": "org", "QuotaDefinition": {
      "guid": "q1", "name": "default", "memory_limit": 10240, "instance_memory_limit": -1,
      "total_routes": 1000, "total_services": 100, "non_basic_services_allowed": true,
      "app_instance_limit": -1, "total_reserved_route_ports": 5}},
    "SpaceFields": {"GUID": "s1", "Name": "dev", "AllowSSH": true}})");
  auto cf = Open();
  EXPECT_EQ(cf->APIEndpoint(), "https://api.x");
  EXPECT_EQ(cf->APIVersion(), "2.100.0");
  EXPECT_EQ(cf->AuthenticationEndpoint(), "https://login.x");
  EXPECT_EQ(cf->UaaEndpoint(), "https://uaa.x");
  EXPECT_EQ(cf->LoggregatorEndpoint(), "wss://loggregator.x:443/loggregator");
  // DopplerEndPoint is empty in the file, so the address is derived from the loggregator's: the
  // host "loggregator.x" becomes "doppler.x", while the port and the path "/loggregator" stay as
  // they are.
  EXPECT_EQ(cf->DopplerEndpoint(), "wss://doppler.x:443/loggregator");
  EXPECT_EQ(cf->RoutingAPIEndpoint(), "https://routing.x");
  EXPECT_EQ(cf->SSHOAuthClient(), "ssh-proxy");
  EXPECT_EQ(cf->RefreshToken(), "refresh");
  EXPECT_EQ(cf->AccessToken(), kToken);
  EXPECT_TRUE(cf->IsSSLDisabled());
  EXPECT_TRUE(cf->IsLoggedIn());
  EXPECT_TRUE(cf->HasAPIEndpoint());
  EXPECT_TRUE(cf->HasOrganization());
  EXPECT_TRUE(cf->HasSpace());
  // The quota values stand in the order of the keys in the file: memory 10240, instance memory -1,
  // routes 1000, services 100, non-basic services allowed, app instances -1. The file's
  // total_reserved_route_ports of 5 has no place among them.
  EXPECT_EQ(cf->OrganizationFields(),
            (OrganizationFields{"o1", "org", {"q1", "default", 10240, -1, 1000, 100, true, -1}}));
  EXPECT_EQ(cf->SpaceFields(), (SpaceFields{"s1", "dev", true}));
  EXPECT_EQ(cf->UserGUID(), "u1");
  // The "?" makes the token's payload contain "_", a character of the URL-safe base64 alphabet
  // only, and the payload is unpadded. A decoder for plain base64 would fail on this name.
  EXPECT_EQ(cf->Username(), "bob?");
  EXPECT_EQ(cf->UserEmail(), "b@x");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(CFConfigAdapterTest, PartialAndEmptySessions) {
  Write(R"({"ConfigVersion":3,"Target":"https://api.x","AccessToken":"bearer not-a-jwt",
            "DopplerEndPoint":"wss://doppler.own","LoggregatorEndPoint":"wss://loggregator.x",
            "OrganizationFields":{"GUID":"o1"},"SpaceFields":{"Name":"dev"}})");
  auto cf = Open();
  // The Target alone is not enough: unlike the file of the test above, this one has no APIVersion.
  // Likewise the organization has a GUID but no name, and the space a name but no GUID, and
  // neither counts as set.
  EXPECT_FALSE(cf->HasAPIEndpoint());
  EXPECT_FALSE(cf->HasOrganization());
  EXPECT_FALSE(cf->HasSpace());
  // Being logged in needs an access token, not a readable one: this token cannot be decoded, so
  // the user's GUID is empty without any error being reported.
  EXPECT_TRUE(cf->IsLoggedIn());
  EXPECT_EQ(cf->UserGUID(), "");
  // An address given in the file wins over the one that could be derived from the loggregator's.
  EXPECT_EQ(cf->DopplerEndpoint(), "wss://doppler.own");

  // With ConfigVersion 2 instead of 3 the content is dropped as a whole: target and token are
  // present in the file, yet the session reads as empty, and no error is reported. The Doppler
  // address is empty too, as no loggregator address is left to derive it from.
  Write(R"({"ConfigVersion":2,"Target":"https://api.x","AccessToken":"bearer t"})");
  cf->Reload();
  EXPECT_FALSE(cf->IsLoggedIn());
  EXPECT_EQ(cf->APIEndpoint(), "");
  EXPECT_EQ(cf->DopplerEndpoint(), "");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(CFConfigAdapterTest, ChangesReachTheFile) {
  // No file is written beforehand, so this also covers starting from a missing one: neither
  // opening nor the first save may report an error.
  auto cf = Open();
  cf->SetAPIEndpoint("https://api.y");
  cf->SetAPIVersion("3");
  cf->SetAccessToken(kToken);
  cf->SetRefreshToken("r2");
  cf->SetAuthenticationEndpoint("https://login.y");
  cf->SetUaaEndpoint("https://uaa.y");
  cf->SetLoggregatorEndpoint("wss://loggregator.y");
  cf->SetDopplerEndpoint("wss://doppler.y");
  cf->SetRoutingAPIEndpoint("https://routing.y");
  cf->SetSSHOAuthClient("ssh");
  cf->SetSSLDisabled(true);
  // The numbers all differ and the flags are true, so a field that is lost or swapped on its way
  // through the file shows up in the comparison.
  const OrganizationFields org{"o2", "org2", {"q2", "small", 1, 2, 3, 4, true, 5}};
  cf->SetOrganizationFields(org);
  cf->SetSpaceFields({"s2", "prod", true});
  EXPECT_TRUE(errors_.empty());

  // A second adapter has to read the file, so these values prove what was saved and not what the
  // first adapter holds in memory.
  auto reopened = Open();
  EXPECT_EQ(reopened->APIEndpoint(), "https://api.y");
  EXPECT_EQ(reopened->APIVersion(), "3");
  EXPECT_EQ(reopened->AccessToken(), kToken);
  EXPECT_EQ(reopened->RefreshToken(), "r2");
  EXPECT_EQ(reopened->AuthenticationEndpoint(), "https://login.y");
  EXPECT_EQ(reopened->UaaEndpoint(), "https://uaa.y");
  EXPECT_EQ(reopened->LoggregatorEndpoint(), "wss://loggregator.y");
  EXPECT_EQ(reopened->DopplerEndpoint(), "wss://doppler.y");
  EXPECT_EQ(reopened->RoutingAPIEndpoint(), "https://routing.y");
  EXPECT_EQ(reopened->SSHOAuthClient(), "ssh");
  EXPECT_TRUE(reopened->IsSSLDisabled());
  EXPECT_EQ(reopened->OrganizationFields(), org);
  EXPECT_EQ(reopened->SpaceFields(), (SpaceFields{"s2", "prod", true}));
}

TEST_F(CFConfigAdapterTest, ReloadReadsTheFileAgain) {
  Write(R"({"ConfigVersion":3,"Target":"https://api.a"})");
  auto cf = Open();
  EXPECT_EQ(cf->APIEndpoint(), "https://api.a");
  Write(R"({"ConfigVersion":3,"Target":"https://api.b"})");
  EXPECT_EQ(cf->APIEndpoint(), "https://api.a");
  cf->Reload();
  EXPECT_EQ(cf->APIEndpoint(), "https://api.b");
}

}  // namespace
}  // namespace oxtel::host::configuration::core_config

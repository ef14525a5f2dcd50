#include "host/cirrova/configuration/core_config/session_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "host/cirrova/configuration/core_config/config_repository.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace oxtel::host::configuration::core_config {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "eyJhbGciOiJSUzI1NiIsImtpZCI6ImtleS0xIiwidHlwIjoiSldUIn0";
// {"jti":"abc","user_id":"6f1c2f3e-guid","user_name":"ann","email":"ann+x@example.com",...}
const std::string kPayload =
    "eyJqdGkiOiJhYmMiLCJ1c2VyX2lkIjoiNmYxYzJmM2UtZ3VpZCIsInVzZXJfbmFtZSI6ImFubiIsImVtYWlsIjoiYW5u"
    "K3hAZXhhbXBsZS5jb20iLCJleHAiOjE3MDAwMDAwMDAsInNjb3BlIjpbImNsb3VkX2NvbnRyb2xsZXIucmVhZCJdfQ";
// {"user_id":"u1","user_name":"bob?","email":"b@x"}: needs the URL alphabet.
const std::string kUrlPayload =
    "eyJ1c2VyX2lkIjoidTEiLCJ1c2VyX25hbWUiOiJib2I_IiwiZW1haWwiOiJiQHgifQ";

std::string Jwt(const std::string& payload) { return kHeader + "." + payload + ".c2lnbmF0dXJl"; }

TEST(DecodeTokenClaimsTest, ReadsThePayloadOrNothing) {
  const TokenClaims ann{"6f1c2f3e-guid", "ann", "ann+x@example.com"};
  const TokenClaims none;
  const std::pair<std::string, TokenClaims> cases[] = {
      {"bearer " + Jwt(kPayload), ann},
      {"bearer " + Jwt(kPayload + "=="), ann},
      {"bearer " + Jwt(kUrlPayload), {"u1", "bob?", "b@x"}},
      {"", none},
      {Jwt(kPayload), none},                          // no type word
      {"bearer " + kHeader + "." + kPayload, none},   // no signature
      {"bearer " + Jwt(kPayload + "="), none},        // wrong padding
      {"bearer " + Jwt("eyJ1c2VyX2lkIjo3fQ"), none},  // {"user_id":7}
      {"bearer " + Jwt("bm90IGpzb24"), none},         // not json
      {"bearer " + Jwt("eyJ1c2VyX2lkIjoidTEiLCJ1c2VyX25hbWUiOiJib2I/IiwiZW1haWwiOiJiQHgifQ"), none},
      {"bearer " + Jwt("e!J9"), none},
  };
  for (const auto& [token, claims] : cases) {
    const TokenClaims got = DecodeTokenClaims(token);
    EXPECT_EQ(got.UserGUID, claims.UserGUID) << token;
    EXPECT_EQ(got.Username, claims.Username) << token;
    EXPECT_EQ(got.UserEmail, claims.UserEmail) << token;
  }
}

class SessionFileTest : public ::testing::Test {
 protected:
  SessionFile Open() {
    return SessionFile(std::make_shared<DiskPersistor<nlohmann::ordered_json>>(path_),
                       [this](const std::string& message) { errors_.push_back(message); });
  }
  std::string Write(const std::string& content) { return testing::WriteFile(path_, content); }

  static std::string Target(SessionFile& session) {
    return session.Read([](const SessionData& data) { return data.Target; });
  }

  testing::TempDir dir_;
  std::string path_ = dir_.Join(".cf/config.json");
  std::vector<std::string> errors_;
};

TEST_F(SessionFileTest, OnlyVersionThreeIsRead) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"ConfigVersion":3,"Target":"https://api.x"})", "https://api.x"},
      {R"({"configversion":3,"target":"https://api.x"})", "https://api.x"},
      {R"({"ConfigVersion":2,"Target":"https://api.x"})", ""},
      {R"({"Target":"https://api.x"})", ""},
      {"null", ""},
  };
  for (const auto& [content, target] : cases) {
    Write(content);
    auto session = Open();
    EXPECT_EQ(Target(session), target) << content;
  }
  fs::remove(path_);
  auto missing = Open();
  EXPECT_EQ(Target(missing), "");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(SessionFileTest, WritesKeepEveryMemberItDoesNotKnow) {
  Write(R"({
  "ConfigVersion": 3,
  "target": "https://api.old",
  "UAAOAuthClient": "cf",
  "AsyncTimeout": 0,
  "AccessToken": "bearer old",
  "MinCLIVersion": "6.0.0",
  "PluginRepos": [{"Name": "x", "URL": "https://y?a=1&b=2"}],
  "OrganizationFields": {"GUID": "o1", "Name": "org", "QuotaDefinition": {"total_reserved_route_ports": "5"}},
  "Unknown": {"nested": [1, 2.5, null]}
})");
  auto session = Open();
  session.Update([](SessionData& data) {
    data.AccessToken = "bearer new";
    data.Target = "https://api.new";
  });
  ASSERT_TRUE(errors_.empty());
  const auto written = nlohmann::ordered_json::parse(testing::ReadFile(path_));
  EXPECT_EQ(written["target"], "https://api.new");  // the member it was read from
  EXPECT_FALSE(written.contains("Target"));
  EXPECT_EQ(written["AccessToken"], "bearer new");
  EXPECT_EQ(written["UAAOAuthClient"], "cf");
  EXPECT_EQ(written["MinCLIVersion"], "6.0.0");
  EXPECT_EQ(written["PluginRepos"][0]["URL"], "https://y?a=1&b=2");
  EXPECT_EQ(written["Unknown"], nlohmann::ordered_json::parse(R"({"nested":[1,2.5,null]})"));
  EXPECT_EQ(written["OrganizationFields"]["QuotaDefinition"].dump(),
            R"({"total_reserved_route_ports":"5","guid":"","name":"","memory_limit":0,)"
            R"("instance_memory_limit":0,"total_routes":0,"total_services":0,)"
            R"("non_basic_services_allowed":false,"app_instance_limit":0})");
  EXPECT_EQ(written.begin().key(), "ConfigVersion");  // members stay in place
  EXPECT_EQ(std::next(written.begin()).key(), "target");

  auto reread = Open();
  EXPECT_EQ(Target(reread), "https://api.new");
}

// When two members differ only in letter case, the reader takes the later
// one; a write must change that same member and leave the other as it was.
TEST_F(SessionFileTest, WritesTheMemberTheReaderChoseAmongCaseTwins) {
  const struct {
    std::string content;
    std::string read;
    std::string chosen;
    std::string other;
  } cases[] = {
      {R"({"ConfigVersion":3,"AccessToken":"bearer first","accesstoken":"bearer second"})",
       "bearer second", "accesstoken", "AccessToken"},
      {R"({"ConfigVersion":3,"accessTOKEN":"bearer first","AccessToken":"bearer second"})",
       "bearer second", "AccessToken", "accessTOKEN"},
  };
  for (const auto& c : cases) {
    Write(c.content);
    auto session = Open();
    EXPECT_EQ(session.Read([](const SessionData& data) { return data.AccessToken; }), c.read);
    session.Update([](SessionData& data) { data.AccessToken = "bearer renewed"; });
    const auto written = nlohmann::ordered_json::parse(testing::ReadFile(path_));
    EXPECT_EQ(written[c.chosen], "bearer renewed") << c.content;
    EXPECT_EQ(written[c.other], "bearer first") << c.content;
    auto reread = Open();
    EXPECT_EQ(reread.Read([](const SessionData& data) { return data.AccessToken; }),
              "bearer renewed");
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(SessionFileTest, AFileOfAnotherVersionIsNeverWritten) {
  for (const std::string content : {R"({"ConfigVersion":2,"Target":"https://api.v2","Extra":true})",
                                    R"({"Target":"https://api.x","AccessToken":"bearer t"})"}) {
    errors_.clear();
    Write(content);
    auto session = Open();
    session.Update([](SessionData& data) { data.RefreshToken = "r"; });
    EXPECT_EQ(testing::ReadFile(path_), content);
    ASSERT_EQ(errors_.size(), 1u) << content;
    EXPECT_EQ(errors_[0].rfind("refusing to overwrite the Cloud Foundry session file", 0), 0u)
        << errors_[0];
  }

  errors_.clear();
  fs::remove(path_);
  auto created = Open();
  created.Update([](SessionData& data) { data.Target = "https://api.z"; });
  auto reread = Open();
  EXPECT_EQ(Target(reread), "https://api.z");
  EXPECT_TRUE(errors_.empty());
}

// Files as the Cloud Foundry tooling leaves them, in this program's layout,
// so that whatever is not the new token must come back byte for byte.
TEST_F(SessionFileTest, ATokenWriteChangesTheTokenAndNothingElse) {
  const std::string before = R"({
  "ConfigVersion": 3,
  "Target": "https://api.example.test",
  "APIVersion": "2.128.0",
  "AuthorizationEndpoint": "https://login.example.test",
  "LoggregatorEndPoint": "",
  "DopplerEndPoint": "wss://doppler.example.test:443",
  "UaaEndpoint": "https://uaa.example.test",
  "RoutingAPIEndpoint": "",
  "AccessToken": "bearer old-token",
  "SSHOAuthClient": "ssh-proxy",
  "RefreshToken": "refresh-token",
  "UAAOAuthClient": "cf",
  "AsyncTimeout": 1.50,
  "Ratio": 1e3,
  "Tiny": -0.0,
  "OrganizationFields": {
    "GUID": "o1",
    "Name": "org",
    "QuotaDefinition": {
      "guid": "q1",
      "name": "default",
      "memory_limit": 10240,
      "instance_memory_limit": -1,
      "total_routes": 1000,
      "total_services": 100,
      "non_basic_services_allowed": true,
      "app_instance_limit": 25,
      "total_reserved_route_ports": 123456789012345678901234567890,
      "labels": {
        "tier": "gold",
        "weight": 0.10
      }
    }
  },
  "SpaceFields": {
    "GUID": "s1",
    "Name": "dev",
    "AllowSSH": true,
    "Isolation": null
  },
  "SSLDisabled": false,
  "PluginRepos": []
})";
  Write(before);
  const std::string hostPath = dir_.Join("host/config.json");
  auto repository = NewCoreConfigFromPath(
      path_, hostPath, [this](const std::string& message) { errors_.push_back(message); });
  repository->SetAccessToken("bearer new-token");
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(testing::ReadFile(path_),
            util::ReplaceFirst(before, "bearer old-token", "bearer new-token"));
  // What the repository reads back is what it wrote, unknown members aside.
  EXPECT_EQ(repository->OrganizationFields().QuotaDefinition.MemoryLimitInMB, 10240);

  const std::string version4 =
      R"({"ConfigVersion": 4, "AccessToken": "bearer v4", "Target": "https://api.v4"})";
  Write(version4);
  errors_.clear();
  auto other = NewCoreConfigFromPath(
      path_, hostPath, [this](const std::string& message) { errors_.push_back(message); });
  EXPECT_FALSE(other->IsLoggedIn());
  other->SetAccessToken("bearer new-token");
  EXPECT_EQ(testing::ReadFile(path_), version4);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0],
            "refusing to overwrite the Cloud Foundry session file, whose ConfigVersion is 4 "
            "rather than 3");
}

TEST_F(SessionFileTest, UndecodableFileIsReportedAndNeverOverwritten) {
  const std::string cases[] = {
      R"({"ConfigVersion":3,"AccessToken":"bearer secret-token)",
      R"({"ConfigVersion":3,"Target":"https://api.x","SSLDisabled":"yes"})",
  };
  for (const std::string& content : cases) {
    errors_.clear();
    Write(content);
    auto session = Open();
    EXPECT_EQ(session.Read([](const SessionData& data) { return data.SSLDisabled; }), false);
    session.Update([](SessionData& data) { data.AccessToken = "bearer other"; });
    EXPECT_EQ(testing::ReadFile(path_), content);
    ASSERT_EQ(errors_.size(), 2u) << content;
    EXPECT_EQ(errors_[0].rfind("Cloud Foundry session file: ", 0), 0u) << errors_[0];
    EXPECT_EQ(errors_[1].rfind("refusing to overwrite the Cloud Foundry session file", 0), 0u);
    for (const auto& error : errors_) EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
  EXPECT_EQ(errors_[0],
            "Cloud Foundry session file: cannot decode string into field "
            "\"SSLDisabled\" of type boolean");
}

}  // namespace
}  // namespace oxtel::host::configuration::core_config

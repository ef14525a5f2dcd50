#include "host/cirrova/token_refresher/token_refresher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "host/cirrova/configuration/core_config/config_repository.h"
#include "host/common/http/curl_transport.h"
#include "settings.h"
#include "support/hostile_json.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace oxtel::host::token_refresher {
namespace {

using configuration::core_config::CRAPICache;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::Not;

// Holds the three values the refresher uses and counts the writes; every
// other operation is inert.
class FakeConfig : public configuration::core_config::ReadWriter {
 public:
  std::string uaa;
  std::string accessToken = "bearer old-access";
  std::string refreshToken = "old-refresh";
  int writes = 0;

  std::string UaaEndpoint() override { return uaa; }
  std::string RefreshToken() override { return refreshToken; }
  std::string AccessToken() override { return accessToken; }
  void SetAccessToken(const std::string& token) override {
    ++writes;
    accessToken = token;
  }
  void SetRefreshToken(const std::string& token) override {
    ++writes;
    refreshToken = token;
  }

  CRAPICache APICache() override { return {}; }
  bool APICacheValid() override { return false; }
  std::string CLIInfoEndpoint() override { return ""; }
  bool CheckCLIVersionDisabled() override { return false; }
  std::string ColorEnabled() override { return ""; }
  int HTTPTimeout() override { return 0; }
  std::string Locale() override { return ""; }
  std::optional<configuration::core_config::PluginRepo> PluginRepo(std::string_view) override {
    return std::nullopt;
  }
  std::vector<configuration::core_config::PluginRepo> PluginRepos() override { return {}; }
  std::string Trace() override { return ""; }
  bool UsageStatsDisabled() override { return false; }
  std::string APIEndpoint() override { return ""; }
  std::string APIVersion() override { return ""; }
  std::string AuthenticationEndpoint() override { return ""; }
  std::string DopplerEndpoint() override { return ""; }
  bool HasAPIEndpoint() override { return false; }
  bool HasOrganization() override { return false; }
  bool HasSpace() override { return false; }
  bool IsLoggedIn() override { return !accessToken.empty(); }
  bool IsSSLDisabled() override { return false; }
  std::string LoggregatorEndpoint() override { return ""; }
  configuration::core_config::OrganizationFields OrganizationFields() override { return {}; }
  std::string RoutingAPIEndpoint() override { return ""; }
  std::string SSHOAuthClient() override { return ""; }
  configuration::core_config::SpaceFields SpaceFields() override { return {}; }
  std::string UserEmail() override { return ""; }
  std::string UserGUID() override { return ""; }
  std::string Username() override { return ""; }

  void ClearAPICache() override {}
  void SetAPICache(const CRAPICache&) override {}
  void SetCLIInfoEndpoint(const std::string&) override {}
  void SetCheckCLIVersionDisabled(bool) override {}
  void SetColorEnabled(const std::string&) override {}
  void SetHTTPTimeout(int) override {}
  void SetLocale(const std::string&) override {}
  void SetPluginRepo(const configuration::core_config::PluginRepo&) override {}
  void SetTrace(const std::string&) override {}
  void SetUsageStatsDisabled(bool) override {}
  void UnSetPluginRepo(std::string_view) override {}
  void Reload() override {}
  void SetAPIEndpoint(const std::string&) override {}
  void SetAPIVersion(const std::string&) override {}
  void SetAuthenticationEndpoint(const std::string&) override {}
  void SetDopplerEndpoint(const std::string&) override {}
  void SetLoggregatorEndpoint(const std::string&) override {}
  void SetOrganizationFields(const configuration::core_config::OrganizationFields&) override {}
  void SetRoutingAPIEndpoint(const std::string&) override {}
  void SetSSHOAuthClient(const std::string&) override {}
  void SetSSLDisabled(bool) override {}
  void SetSpaceFields(const configuration::core_config::SpaceFields&) override {}
  void SetUaaEndpoint(const std::string&) override {}
};

// A token endpoint that answers with what the test sets and records the
// last request it received.
class TokenRefresherTest : public ::testing::Test {
 protected:
  struct Seen {
    std::string method, authorization, contentType, accept, body;
  };

  void SetUp() override {
    server_.server().Post(
        "/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          seen_ = {req.method, req.get_header_value("Authorization"),
                   req.get_header_value("Content-Type"), req.get_header_value("Accept"), req.body};
          res.status = status_;
          res.set_content(body_, "application/json");
        });
    server_.Start();
    config_->uaa = server_.Url();
  }

  void Answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }

  Seen Request() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::expected<Tokens, RefreshError> Refresh() {
    auto refresher = NewUaaTokenRefresher(
        config_, rest::Client{.HTTPClient = http::NewCurlTransport(util::Environment()),
                              .DefaultHeader = {}});
    return refresher->RefreshAuthToken();
  }

  LoopbackServer server_;
  std::shared_ptr<FakeConfig> config_ = std::make_shared<FakeConfig>();

 private:
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  Seen seen_;
};

TEST_F(TokenRefresherTest, AGrantedRefreshStoresAndReturnsBothTokens) {
  Answer(200, R"({"access_token":"new-access","token_type":"bearer",)"
              R"("refresh_token":"new-refresh","expires_in":599})");
  const auto tokens = Refresh();
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(tokens->AccessToken, "bearer new-access");
  EXPECT_EQ(tokens->RefreshToken, "new-refresh");
  EXPECT_EQ(config_->accessToken, "bearer new-access");
  EXPECT_EQ(config_->refreshToken, "new-refresh");

  const Seen seen = Request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.authorization,
            rest::BasicAuthorization(settings::kUaaClientId, settings::kUaaClientSecret));
  EXPECT_EQ(seen.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.accept, "application/json");
  EXPECT_EQ(seen.body, "refresh_token=old-refresh&grant_type=refresh_token&scope=");
}

TEST_F(TokenRefresherTest, AGrantWithoutARefreshTokenKeepsTheStoredOne) {
  Answer(200, R"({"access_token":"new-access","token_type":"bearer"})");
  const auto tokens = Refresh();
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(tokens->RefreshToken, "old-refresh");
  EXPECT_EQ(config_->accessToken, "bearer new-access");
  EXPECT_EQ(config_->refreshToken, "old-refresh");
  EXPECT_EQ(config_->writes, 1);
}

TEST_F(TokenRefresherTest, AFailedRefreshLeavesTheStoredTokensAlone) {
  struct Case {
    int status;
    std::string body;
    RefreshError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {401, R"({"error":"invalid-token","error_description":"Token expired"})",
       RefreshError::Kind::kInvalidToken, "Invalid auth token: Token expired"},
      {401, R"({"error":"unauthorized","error_description":"Bad credentials"})",
       RefreshError::Kind::kRefused,
       "Error response from server. StatusCode: 401; description: Bad credentials"},
      {500, "<html>upstream down</html>", RefreshError::Kind::kRefused,
       "Error response from server. Status code: 500; message: <html>upstream down</html>"},
      // JSON without an error code is still a refusal, not a grant.
      {400, R"({"note":"try later"})", RefreshError::Kind::kRefused,
       R"(Error response from server. Status code: 400; message: {"note":"try later"})"},
      {200, R"({"access_token":"","token_type":"bearer","refresh_token":"r"})",
       RefreshError::Kind::kBadAnswer,
       "Invalid response from server: the token answer holds no access_token or no token_type"},
      {200, R"({"access_token":"a","refresh_token":"r"})", RefreshError::Kind::kBadAnswer,
       "Invalid response from server: the token answer holds no access_token or no token_type"},
      {200, "", RefreshError::Kind::kRequest, "empty response body"},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body);
    const auto tokens = Refresh();
    ASSERT_FALSE(tokens) << c.body;
    EXPECT_EQ(tokens.error().kind, c.kind) << c.body;
    EXPECT_EQ(tokens.error().message, c.message);
    EXPECT_EQ(config_->writes, 0) << c.body;
    EXPECT_EQ(config_->accessToken, "bearer old-access");
    EXPECT_EQ(config_->refreshToken, "old-refresh");
  }
}

TEST_F(TokenRefresherTest, ARefusalThatEchoesTheRefreshTokenDoesNotShowIt) {
  Answer(400, "bad refresh_token=old-refresh");
  const auto bare = Refresh();
  ASSERT_FALSE(bare);
  EXPECT_THAT(bare.error().message, Not(HasSubstr("old-refresh")));
  EXPECT_THAT(bare.error().message, HasSubstr("Status code: 400"));

  Answer(401, R"({"error":"invalid-token","error_description":"old-refresh is revoked"})");
  const auto described = Refresh();
  ASSERT_FALSE(described);
  EXPECT_EQ(described.error().message, "Invalid auth token: [PRIVATE DATA HIDDEN] is revoked");
}

TEST_F(TokenRefresherTest, TheNewTokensReachTheSessionFile) {
  testing::TempDir dir;
  const std::string sessionPath = testing::WriteFile(
      dir.path() / "cf" / "config.json",
      R"({"ConfigVersion":3,"UaaEndpoint":")" + server_.Url() +
          R"(","AccessToken":"bearer old-access","RefreshToken":"file-refresh"})");
  std::vector<std::string> errors;
  auto repository = configuration::core_config::NewCoreConfigFromPath(
      sessionPath, dir.Join("host/config.json"),
      [&](const std::string& message) { errors.push_back(message); });
  Answer(200, R"({"access_token":"new-access","token_type":"bearer","refresh_token":"r2"})");

  const auto tokens =
      NewUaaTokenRefresher(repository,
                           rest::Client{.HTTPClient = http::NewCurlTransport(util::Environment()),
                                        .DefaultHeader = {}})
          ->RefreshAuthToken();
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_THAT(errors, ::testing::IsEmpty());
  EXPECT_EQ(Request().body, "refresh_token=file-refresh&grant_type=refresh_token&scope=");

  auto reread = configuration::core_config::NewCoreConfigFromPath(
      sessionPath, dir.Join("host/config.json"), [](const std::string&) {});
  EXPECT_EQ(reread->AccessToken(), "bearer new-access");
  EXPECT_EQ(reread->RefreshToken(), "r2");
}

TEST_F(TokenRefresherTest, AnUnreachableServiceIsARequestError) {
  config_->uaa = "ftp://127.0.0.1";
  const auto tokens = Refresh();
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().kind, RefreshError::Kind::kRequest);
  EXPECT_EQ(tokens.error().message,
            "Post \"ftp://127.0.0.1/oauth/token\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(config_->writes, 0);
}

TEST_F(TokenRefresherTest, TheRefreshTokenIsHiddenInEverySpellingOfAnEcho) {
  config_->refreshToken = "r+1/2=3 x";
  const std::string echoes[] = {
      "r+1/2=3 x",          // as stored
      "r%2B1%2F2%3D3+x",    // form-encoded, as sent
      "r%2b1%2f2%3d3+x",    // the same with lower-case escapes
      "r%2B1%2F2%3D3%20x",  // percent-encoded
      R"(r+1\/2=3 x)",      // JSON with an escaped slash
  };
  for (const std::string& echo : echoes) {
    Answer(400, "refused: " + echo + "\x1b]0;owned\x07");
    const auto tokens = Refresh();
    ASSERT_FALSE(tokens) << echo;
    EXPECT_EQ(tokens.error().message,
              "Error response from server. Status code: 400; message: refused: "
              "[PRIVATE DATA HIDDEN]\uFFFD]0;owned\uFFFD")
        << echo;
  }
}

TEST_F(TokenRefresherTest, NothingIsSentWithoutARefreshTokenOrAnEndpoint) {
  Answer(200, R"({"access_token":"new-access","token_type":"bearer"})");
  config_->refreshToken = "";
  EXPECT_FALSE(Refresh());
  config_->refreshToken = "old-refresh";
  config_->uaa = "";
  EXPECT_FALSE(Refresh());
  EXPECT_EQ(Request().method, "");
  EXPECT_EQ(config_->writes, 0);
}

TEST(TokenAnswerTest, HostileBodiesGiveAClearErrorOrDecode) {
  testing::ExpectSurvivesHostileJson<uaaTokenResponse>();
  testing::ExpectSurvivesHostileJson<uaaErrorResponse>();
}

}  // namespace
}  // namespace oxtel::host::token_refresher

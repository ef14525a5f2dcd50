#include "sdk/cirrova/token_refresher/token_refresher.h"

#include <string_view>
#include <utility>

#include "settings.h"
#include "util/strings.h"

namespace oxtel::sdk::token_refresher {
namespace {

// A refused answer may echo what it was sent; the refresh token must not
// reach the user's screen or a trace that way.
std::string HideToken(std::string message, const std::string& token) {
  if (token.empty()) return message;
  return util::ReplaceAll(message, token, "[PRIVATE DATA HIDDEN]");
}

class uaaTokenRefresher : public TokenRefresher {
 public:
  uaaTokenRefresher(std::shared_ptr<configuration::core_config::ReadWriter> config,
                    rest::Client client)
      : config_(std::move(config)), client_(std::move(client)) {}

  std::expected<Tokens, RefreshError> RefreshAuthToken() override {
    const std::string refreshToken = config_->RefreshToken();
    const auto fail = [&](RefreshError::Kind kind, std::string message) {
      return std::unexpected(RefreshError{kind, HideToken(std::move(message), refreshToken)});
    };

    auto request = rest::Request(config_->UaaEndpoint() + "/oauth/token")
                       .Method("POST")
                       .Set("Authorization", rest::BasicAuthorization(settings::kUaaClientId,
                                                                      settings::kUaaClientSecret))
                       .Field("refresh_token", refreshToken)
                       .Field("grant_type", "refresh_token")
                       .Field("scope", "");

    uaaTokenResponse answer;
    uaaErrorResponse refusal;
    auto response = client_.Do(request, &answer, &refusal);
    if (!response) {
      const auto kind = response.error().kind == rest::Error::Kind::kErrorResponse
                            ? RefreshError::Kind::kRefused
                            : RefreshError::Kind::kRequest;
      return fail(kind, std::move(response.error().message));
    }

    if (!refusal.Code.empty()) {
      if (refusal.Code == "invalid-token") {
        return fail(RefreshError::Kind::kInvalidToken,
                    InvalidTokenError{refusal.Description}.Error());
      }
      return fail(RefreshError::Kind::kRefused,
                  "Error response from server. StatusCode: " + std::to_string(response->status) +
                      "; description: " + refusal.Description);
    }
    // A refusal in JSON without an error code is still a refusal: taking it
    // as a grant would store empty tokens.
    if (response->status < 200 || response->status > 299) {
      return fail(RefreshError::Kind::kRefused,
                  rest::ErrorResponse{response->status, response->body}.Error());
    }
    if (answer.AccessToken.empty() || answer.TokenType.empty()) {
      return fail(RefreshError::Kind::kBadAnswer,
                  "Invalid response from server: the token answer holds no access_token or "
                  "no token_type");
    }

    Tokens tokens{answer.TokenType + " " + answer.AccessToken,
                  answer.RefreshToken.empty() ? refreshToken : answer.RefreshToken};
    config_->SetAccessToken(tokens.AccessToken);
    if (!answer.RefreshToken.empty()) config_->SetRefreshToken(tokens.RefreshToken);
    return tokens;
  }

 private:
  // Shared with the code that passed it in, so the tokens set above are visible there too.
  std::shared_ptr<configuration::core_config::ReadWriter> config_;
  rest::Client client_;
};

}  // namespace

std::string InvalidTokenError::Error() const { return "Invalid auth token: " + Description; }

std::unique_ptr<TokenRefresher> NewUaaTokenRefresher(
    std::shared_ptr<configuration::core_config::ReadWriter> config, rest::Client client) {
  return std::make_unique<uaaTokenRefresher>(std::move(config), std::move(client));
}

}  // namespace oxtel::sdk::token_refresher

#include "host/cirrova/token_refresher/token_refresher.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/common/http/encoding.h"
#include "settings.h"
#include "util/strings.h"

namespace oxtel::host::token_refresher {
namespace {

// Every byte but the unreserved ones (letters, digits, - . _ ~) as %XX.
std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// Lower-case hexadecimal digits in the %XX escapes of `escaped`.
std::string LowerEscapes(std::string escaped) {
  for (std::size_t i = 0; i + 2 < escaped.size(); ++i) {
    if (escaped[i] != '%') continue;
    for (std::size_t j = i + 1; j <= i + 2; ++j) {
      if (escaped[j] >= 'A' && escaped[j] <= 'F') escaped[j] = static_cast<char>(escaped[j] + 32);
    }
  }
  return escaped;
}

// A refused answer may echo what it was sent, as it was sent (form-encoded)
// or decoded or re-encoded; the refresh token must not reach the user's
// screen or a trace in any of those spellings. The server's words are made
// safe to print as well.
std::string HideToken(std::string message, const std::string& token) {
  if (!token.empty()) {
    std::string json = nlohmann::json(token).dump();
    json = json.substr(1, json.size() - 2);
    const std::string spellings[] = {token,
                                     http::QueryEscape(token),
                                     LowerEscapes(http::QueryEscape(token)),
                                     PercentEncoded(token),
                                     LowerEscapes(PercentEncoded(token)),
                                     json,
                                     util::ReplaceAll(json, "/", "\\/")};
    for (const std::string& spelling : spellings) {
      message = util::ReplaceAll(message, spelling, "[PRIVATE DATA HIDDEN]");
    }
  }
  return util::SafeText(message);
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

    const std::string endpoint = config_->UaaEndpoint();
    if (refreshToken.empty() || endpoint.empty()) {
      return fail(RefreshError::Kind::kRequest,
                  refreshToken.empty()
                      ? "no refresh token is stored to renew the access token with"
                      : "no token endpoint is stored to renew the access token at");
    }
    auto request = rest::Request(endpoint + "/oauth/token")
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
  std::shared_ptr<configuration::core_config::ReadWriter> config_;
  rest::Client client_;
};

}  // namespace

std::string InvalidTokenError::Error() const { return "Invalid auth token: " + Description; }

std::unique_ptr<TokenRefresher> NewUaaTokenRefresher(
    std::shared_ptr<configuration::core_config::ReadWriter> config, rest::Client client) {
  return std::make_unique<uaaTokenRefresher>(std::move(config), std::move(client));
}

}  // namespace oxtel::host::token_refresher

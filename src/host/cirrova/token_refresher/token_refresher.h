// Obtains a new access token from the user-account service with the stored
// refresh token and writes both tokens back to the host configuration.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

#include "host/cirrova/configuration/core_config/read_writer.h"
#include "host/common/rest/client.h"
#include "util/json_record.h"

namespace oxtel::host::token_refresher {

// The body of a granted refresh.
struct uaaTokenResponse {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
};
constexpr auto JsonMembers(std::type_identity<uaaTokenResponse>) {
  return std::tuple{json::Bind("access_token", &uaaTokenResponse::AccessToken),
                    json::Bind("token_type", &uaaTokenResponse::TokenType),
                    json::Bind("refresh_token", &uaaTokenResponse::RefreshToken)};
}

// The body of a refused refresh.
struct uaaErrorResponse {
  std::string Code;
  std::string Description;
};
constexpr auto JsonMembers(std::type_identity<uaaErrorResponse>) {
  return std::tuple{json::Bind("error", &uaaErrorResponse::Code),
                    json::Bind("error_description", &uaaErrorResponse::Description)};
}

// The service no longer accepts the refresh token: only a new login helps.
struct InvalidTokenError {
  std::string Description;  // the service's own words
  // "Invalid auth token: " + Description
  std::string Error() const;
};

// What a granted refresh stored: the access token with its type word in
// front ("bearer eyJ..."), and the refresh token now in force.
struct Tokens {
  std::string AccessToken;
  std::string RefreshToken;
};

// Why a refresh failed. `message` is the finished text; it never holds the
// value of a token.
struct RefreshError {
  enum class Kind {
    kRequest,       // the request failed or the answer was unreadable (the client's words)
    kInvalidToken,  // the service rejected the refresh token (InvalidTokenError's words)
    kRefused,       // the service refused for another reason
    kBadAnswer,     // a granted refresh without an access token or its type
  };
  Kind kind = Kind::kRequest;
  std::string message;
};

class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;
  // Asks for new tokens. On success both are stored in the configuration
  // and returned; on any failure the stored tokens are untouched.
  virtual std::expected<Tokens, RefreshError> RefreshAuthToken() = 0;
};

// The refresher over the host configuration `config` (its UaaEndpoint and
// RefreshToken are read at each refresh; SetAccessToken and SetRefreshToken
// store the result) and `client`. It POSTs to "<UaaEndpoint>/oauth/token"
// with Basic authentication of the host's command-line OAuth client (the
// build's UAA client settings) and the form fields refresh_token,
// grant_type=refresh_token and scope (empty), in that order.
// - a refusal carrying error "invalid-token" -> kInvalidToken;
// - a refusal carrying another error code -> kRefused, "Error response from
//   server. StatusCode: <status>; description: <description>";
// - a refusal whose JSON carries no error code -> kRefused, in the words of
//   rest::ErrorResponse;
// - a granted refresh without a refresh token keeps the stored one;
// - no stored refresh token or UAA endpoint -> kRequest, nothing is sent.
// Error texts never hold the refresh token in any spelling (as stored,
// form- or percent-encoded, JSON-escaped), and the server's words in them
// are made safe to print (util::SafeText).
// REQUIRES: `config` not null. Not thread-safe: concurrent refreshes would
// race for the same refresh token.
std::unique_ptr<TokenRefresher> NewUaaTokenRefresher(
    std::shared_ptr<configuration::core_config::ReadWriter> config, rest::Client client);

}  // namespace oxtel::host::token_refresher

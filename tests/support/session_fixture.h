// A Cloud Foundry session for tests: the session file the Cloud Foundry
// tooling would have left behind after a login, and access tokens that look
// like the real ones.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace oxtel::testing {

struct SessionFields {
  std::string target{};         // "Target": the Cloud Foundry API endpoint
  std::string access_token{};   // "AccessToken", as stored: "bearer <jwt>"
  std::string refresh_token{};  // "RefreshToken"
  std::string space_guid{};     // "SpaceFields" "GUID"
  std::string space_name{};     // "SpaceFields" "Name"
  std::string org_guid{};       // "OrganizationFields" "GUID"
  std::string org_name{};       // "OrganizationFields" "Name"
  std::string uaa_endpoint = "https://uaa.example.test";  // "UaaEndpoint"
};

// Writes `<directory>/.cf/config.json` (ConfigVersion 3 with `fields`),
// creating ".cf" when missing, and returns `directory` as text: the value for
// CF_HOME. Throws std::runtime_error when the file cannot be written.
std::string WriteSessionFile(const std::filesystem::path& directory, const SessionFields& fields);

// An unsigned JSON Web Token "header.payload.signature", each part base64url
// without padding, whose payload carries the claims user_id, user_name and
// email. It carries no valid signature and grants nothing, so unlike a real
// token it may appear in test logs.
std::string MakeTestJwt(std::string_view user_id, std::string_view user_name,
                        std::string_view email);

// Unpadded base64url of `bytes`.
std::string Base64UrlNoPadding(std::string_view bytes);

}  // namespace oxtel::testing

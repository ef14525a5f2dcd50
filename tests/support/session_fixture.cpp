/*
 * Produces the login state that tests start from: a session file on disk and a token with readable
 * claims. The file is built as JSON from the caller's fields plus fixed values, and the token is
 * three base64url parts joined by dots.
 */
#include "support/session_fixture.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace oxtel::testing {

std::string WriteSessionFile(const std::filesystem::path& directory, const SessionFields& fields) {
  // Each inner pair that starts with a string becomes a key and its value, and ordered_json keeps
  // the keys in the order written here.
  nlohmann::ordered_json session = {
      {"ConfigVersion", 3},
      {"Target", fields.target},
      {"APIVersion", "2.128.0"},
      {"AuthorizationEndpoint", "https://login.example.test"},
      {"UaaEndpoint", fields.uaa_endpoint},
      {"AccessToken", fields.access_token},
      {"RefreshToken", fields.refresh_token},
      {"OrganizationFields",
       {{"GUID", fields.org_guid},
        {"Name", fields.org_name},
        {"QuotaDefinition", {{"guid", ""}, {"name", ""}, {"memory_limit", 0}}}}},
      {"SpaceFields",
       {{"GUID", fields.space_guid}, {"Name", fields.space_name}, {"AllowSSH", true}}},
      {"SSLDisabled", false},
  };
  const std::filesystem::path folder = directory / ".cf";
  // Taking the error code keeps create_directories from throwing its own exception, so a folder
  // failure and a write failure end in the same runtime_error below.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream out(folder / "config.json", std::ios::binary | std::ios::trunc);
  out << session.dump(2);
  // Closing flushes the buffered text, so a write that fails only at this point still shows in the
  // stream state checked next.
  out.close();
  if (error || !out)
    throw std::runtime_error("cannot write the session file in " + folder.string());
  return directory.string();
}

std::string Base64UrlNoPadding(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is read as four 6-bit indexes, highest first: "Man"
    // is 0x4D616E, giving 19, 22, 5 and 46, hence "TWFu". The casts to unsigned char keep bytes
    // above 127 from turning negative.
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(value >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and two give three, with the absent low bits taken as
  // zero and no "=" added: "M" becomes "TQ" and "Ma" becomes "TWE".
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    if (rest == 2) out += kAlphabet[(value >> 6) & 63];
  }
  return out;
}

std::string MakeTestJwt(std::string_view user_id, std::string_view user_name,
                        std::string_view email) {
  const nlohmann::ordered_json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  const nlohmann::ordered_json payload = {
      {"jti", "0f1e2d3c4b5a"}, {"user_id", user_id}, {"user_name", user_name},
      {"email", email},        {"origin", "uaa"},    {"client_id", "cf"},
  };
  return Base64UrlNoPadding(header.dump()) + "." + Base64UrlNoPadding(payload.dump()) + "." +
         Base64UrlNoPadding("not a signature");
}

}  // namespace oxtel::testing

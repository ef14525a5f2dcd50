// The session the emulator writes for trying the plugin: the session file
// names the emulator and the fixture's user, and the authority it writes is
// the one that signed the emulator's HTTPS listener.
#include "emulator/session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "emulator/emulator.h"
#include "support/temp_dir.h"

namespace oxtel::emulator {
namespace {

namespace fs = std::filesystem;
using oxtel::testing::ReadFile;
using oxtel::testing::TempDir;
using oxtel::testing::WriteFile;

// Two spaces, of which only the first has an app. The tests rely on that order, as the session is
// expected to choose space-dev, and on pets.yaml being served as the app's /openapi.yaml.
constexpr char kFixture[] = R"({
  "user": {"guid": "user-1", "name": "ada@example.com"},
  "organization": {"guid": "org-1", "name": "acme"},
  "spaces": [
    {"guid": "space-dev", "name": "dev", "apps": [
      {"guid": "app-1", "name": "pets", "state": "STARTED",
       "environment": {"OPENAPI_SPEC": "/openapi.yaml"}, "document": "pets.yaml"}]},
    {"guid": "space-qa", "name": "qa", "apps": []}
  ]
})";

// The permission bits of `path`, a link followed. A failed stat gives 0, which equals neither 0600
// nor 0700, so a missing file fails the comparisons below.
unsigned mode(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The claims of a token "header.claims.signature", base64url without padding.
Json claims(const std::string& token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  // With no dot at all, first + 1 wraps from npos to 0 and the second search simply starts over.
  // Both positions are checked before they are used, and a malformed token gives a null value.
  if (first == std::string::npos || second == std::string::npos) return nullptr;
  std::string text = token.substr(first + 1, second - first - 1);
  // Maps the URL-safe letters to those of kAlphabet: - becomes + (62) and _ becomes / (63).
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  std::string decoded;
  int bits = 0;
  unsigned value = 0;
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (char c : text) {
    if (c == '=') break;
    // Adds six bits at the low end. Older bits that shift out at the top of the unsigned value
    // have been written already.
    value = (value << 6) | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    // A byte is ready. For "ey", 30 and 50 give 30 * 64 + 50 = 1970 in 12 bits; dropping the low 4
    // leaves 123, the opening brace, and those 4 bits wait for the next character.
    if (bits >= 8) {
      bits -= 8;
      decoded += static_cast<char>((value >> bits) & 0xff);
    }
  }
  // The last argument turns exceptions off, so text that is not JSON gives a discarded value and
  // the caller's expectation fails instead.
  return Json::parse(decoded, nullptr, false);
}

// Follows one session from start to end: certificates are made and handed to the emulator, the
// session is written from the running emulator's address, and its files are then read back and
// used for a real TLS request.
TEST(EmulatorSessionTest, TheSessionLogsInToTheEmulatorAndItsAuthoritySignsTheHttpsListener) {
  TempDir dir;
  WriteFile(dir.path() / "cf.json", kFixture);
  WriteFile(dir.path() / "pets.yaml", "openapi: 3.0.0\n");
  const TlsMaterial tls = MakeTlsMaterial("127.0.0.1");
  Options options;
  options.fixture = dir.path() / "cf.json";
  options.tls_cert_pem = tls.cert_pem;
  options.tls_key_pem = tls.key_pem;
  Emulator emulator(options);
  emulator.Start();

  // The space in the name shows that the export lines quote the paths for a shell.
  const fs::path session = dir.path() / "try it";
  const std::string exports =
      WriteSession(session, SessionFileText(emulator.Fixture(), emulator.Url()), tls.ca_pem);
  EXPECT_EQ(exports, "export CF_HOME='" + session.string() + "'\nexport SSL_CERT_FILE='" +
                         (session / "ca.pem").string() + "'\n");

  const Json file = Json::parse(ReadFile(session / ".cf" / "config.json"), nullptr, false);
  // Stops the test here, because indexing a value that is not an object would throw.
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["Target"], emulator.Url());
  EXPECT_EQ(file["UaaEndpoint"], emulator.Url());
  EXPECT_EQ(file["OrganizationFields"], Json({{"GUID", "org-1"}, {"Name", "acme"}}));
  EXPECT_EQ(file["SpaceFields"]["GUID"], "space-dev");
  EXPECT_EQ(file["SpaceFields"]["Name"], "dev");
  const std::string access = file["AccessToken"].get<std::string>();
  ASSERT_TRUE(access.starts_with("bearer ")) << access;
  // Skips the seven characters of "bearer " to reach the token itself.
  EXPECT_EQ(claims(access.substr(7))["user_id"], "user-1");
  EXPECT_FALSE(file["RefreshToken"].get<std::string>().empty());
  // The file holds tokens, so neither it nor its directory may be open to the group or others.
  EXPECT_EQ(mode(session / ".cf" / "config.json"), 0600u);
  EXPECT_EQ(mode(session / ".cf"), 0700u);
  EXPECT_EQ(ReadFile(session / "ca.pem"), tls.ca_pem);

  // The app's document over HTTPS, trusting the written authority alone.
  httplib::SSLClient client("127.0.0.1", emulator.TlsPort());
  client.set_ca_cert_path((session / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  const auto answer = client.Get("/apps/pets/openapi.yaml");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "openapi: 3.0.0\n");
  // Another authority is not the one that signed it.
  httplib::SSLClient stranger("127.0.0.1", emulator.TlsPort());
  // A second authority made for the same host: the name still matches, so a refusal comes from
  // trust alone.
  WriteFile(dir.path() / "other.pem", MakeTlsMaterial("127.0.0.1").ca_pem);
  stranger.set_ca_cert_path((dir.path() / "other.pem").c_str());
  stranger.enable_server_certificate_verification(true);
  EXPECT_FALSE(stranger.Get("/apps/pets/openapi.yaml"));
}

// A directory whose session file is a real login (or anything but an
// earlier emulator session) is left as it is; an earlier one is replaced.
// So is a directory in use that holds no session (a home directory).
TEST(EmulatorSessionTest, OnlyAnEarlierEmulatorSessionIsReplaced) {
  struct Case {
    const char* existing;
    bool replaced;
  };
  const Case cases[] = {
      {R"({"Target": "https://api.example.com", "AccessToken": "bearer real"})", false},
      {R"({"Target": "http://api.example.com"})", false},
      {R"({"Target": "http://127.0.0.1.example.com:80"})", false},
      {R"({"AccessToken": "bearer real"})", false},
      {"not json", false},
      {R"({"Target": "http://127.0.0.1:41234"})", true},
      {R"({"Target": "http://localhost:8080"})", true},
      {R"({"Target": "http://[::1]:8080"})", true},
  };
  const Json fixture = Json::parse(kFixture);
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / ".cf" / "config.json";
    WriteFile(file, c.existing);
    const std::string text = SessionFileText(fixture, "http://127.0.0.1:5000");
    if (c.replaced) {
      EXPECT_NO_THROW(WriteSession(dir.path(), text, "CA")) << c.existing;
      EXPECT_EQ(ReadFile(file), text) << c.existing;
      // WriteFile sets no mode of its own, so replacing the file must also narrow its permissions,
      // not just change its text.
      EXPECT_EQ(mode(file), 0600u) << c.existing;
    } else {
      // The refusal must come before anything is written: the old file keeps its text and no
      // ca.pem appears beside it.
      EXPECT_THROW(WriteSession(dir.path(), text, "CA"), std::runtime_error) << c.existing;
      EXPECT_EQ(ReadFile(file), c.existing);
      EXPECT_FALSE(fs::exists(dir.path() / "ca.pem")) << c.existing;
    }
  }
  TempDir home;
  WriteFile(home.path() / ".profile", "PATH=/usr/bin\n");
  EXPECT_THROW(WriteSession(home.path(), "{}", "CA"), std::runtime_error);
  EXPECT_FALSE(fs::exists(home.path() / ".cf"));
  EXPECT_FALSE(fs::exists(home.path() / "ca.pem"));
  // An existing directory is accepted when nothing is in it, so existence alone is no ground for
  // refusal.
  TempDir empty;
  EXPECT_NO_THROW(WriteSession(empty.path(), "{}", "CA"));
}

// An empty fixture has neither spaces nor a user. The space's GUID is then an empty string, not a
// missing key, and an access token is still written.
TEST(EmulatorSessionTest, AFixtureWithoutSpacesGivesASessionWithoutASpace) {
  const Json file =
      Json::parse(SessionFileText(Json::object(), "http://127.0.0.1:5000"), nullptr, false);
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["Target"], "http://127.0.0.1:5000");
  EXPECT_EQ(file["SpaceFields"]["GUID"], "");
  EXPECT_TRUE(file["AccessToken"].get<std::string>().starts_with("bearer "));
}

}  // namespace
}  // namespace oxtel::emulator

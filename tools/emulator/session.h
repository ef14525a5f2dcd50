// A session for trying the plugin against the emulator: a throw-away
// certificate authority with a certificate for the emulator's HTTPS
// listener, and the Cloud Foundry session file that logs the plugin in to
// the emulator, written into one directory.
#pragma once

#include <filesystem>
#include <string>

#include "document.h"

namespace oxtel::emulator {

// PEM texts of a fresh authority and of a server certificate it signed.
struct TlsMaterial {
  std::string ca_pem;    // the authority's certificate, for SSL_CERT_FILE
  std::string cert_pem;  // the server certificate
  std::string key_pem;   // the server certificate's private key
};

// A new authority and a certificate signed by it for `address` (as an IP
// address when it is one, else as a host name), both with P-256 keys and
// valid for 30 days. Throws std::runtime_error when OpenSSL fails.
TlsMaterial MakeTlsMaterial(const std::string& address);

// The text of a Cloud Foundry session file (".cf/config.json") logged in to
// the emulator at `api_url`: the API, authorization and token endpoints are
// `api_url`; the access token is an unsigned token whose claims name the
// fixture's user (the emulator checks only that one is sent); the
// organization is the fixture's and the space its first one (empty when it
// has none).
std::string SessionFileText(const Json& fixture, const std::string& api_url);

// Writes `session_text` to `dir`/.cf/config.json (mode 0600, directories
// made 0700) and `ca_pem` to `dir`/ca.pem, and returns the two lines that
// point a shell at them, each ending in "\n":
//   export CF_HOME=<dir>
//   export SSL_CERT_FILE=<dir>/ca.pem
// with `dir` made absolute and quoted for the shell when it needs it.
// `dir` must be missing, empty, or hold an earlier session: a
// `dir`/.cf/config.json of a plain HTTP target on a loopback address.
// Otherwise (a real login, a home directory) throws std::runtime_error
// having written nothing; also when a file cannot be written.
std::string WriteSession(const std::filesystem::path& dir, const std::string& session_text,
                         const std::string& ca_pem);

}  // namespace oxtel::emulator

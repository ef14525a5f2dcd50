// What the environment says about the network: proxies and extra trusted
// certificate authorities. Read from an explicit Environment snapshot because
// libcurl would otherwise consult the real process environment behind the
// program's back (proxies) or not at all (SSL_CERT_FILE, SSL_CERT_DIR).
#pragma once

#include <string>
#include <string_view>

#include "util/environment.h"

namespace oxtel::host::http {

// The proxy URL for requests with `scheme` ("http" or "https"), chosen the way
// libcurl chooses it: "<scheme>_proxy", then "<SCHEME>_PROXY" except for http
// (an upper-case HTTP_PROXY can be set by a CGI request header, so it is never
// trusted), then "all_proxy", then "ALL_PROXY". A variable with an empty value
// counts as unset. "" when no proxy applies.
std::string ProxyForScheme(const util::Environment& env, std::string_view scheme);

// The hosts that bypass the proxy: "no_proxy", else "NO_PROXY" (empty values
// count as unset); "" when neither is set. The list is handed to libcurl,
// which matches it ("*", host names and domain suffixes, IP addresses and
// CIDR ranges).
std::string NoProxyList(const util::Environment& env);

// Every PEM certificate ("-----BEGIN CERTIFICATE-----" blocks) found in the
// file that SSL_CERT_FILE names and in the regular files of the directories
// that SSL_CERT_DIR lists (separated by util::os::PathListSeparator(): ":",
// or ";" on Windows), each certificate once, each block followed by a
// newline. Files that cannot be read or hold no such block are skipped: the
// variables add trust, they never take any away. "" when nothing was found.
//
// Blocks that the file `bundle` already holds, byte for byte, are left out:
// the caller trusts that file anyway, and the variables commonly name the
// system's own bundle and certificate directory, which would otherwise have
// every authority parsed twice or three times. `bundle` is read only when one
// of the variables is set; "" compares with nothing.
std::string ExtraTrustedCertificates(const util::Environment& env, const std::string& bundle = "");

// A CA file and directory for libcurl to load itself; "" leaves its own.
struct CertificateLocations {
  std::string file{};
  std::string directory{};

  friend bool operator==(const CertificateLocations&, const CertificateLocations&) = default;
};

// Where libcurl, built on the TLS library that `tls_backend` names (its
// ssl_version text, "OpenSSL/3.0.11" say), finds the authorities of
// SSL_CERT_FILE and SSL_CERT_DIR when it loads them itself: the file when it
// can be read, and the directories that exist. OpenSSL (and its offshoots)
// read a list of directories (with the same separator); any other library reads one, so
// it gets the first. A file or directory that is left out keeps libcurl's
// own in use: the variables never take all trust away.
//
// Unlike ExtraTrustedCertificates, what is named replaces libcurl's own file
// or directory, and OpenSSL finds a directory's certificates only under the
// hashed names of /etc/ssl/certs.
CertificateLocations LibcurlCertificateLocations(const util::Environment& env,
                                                 std::string_view tls_backend);

}  // namespace oxtel::host::http

/*
 * Turns proxy and certificate variables from an environment snapshot into values for the network
 * layer. Proxy lookups return the first non-empty variable in a fixed order. Certificates are
 * offered in two forms: as PEM text gathered from files with duplicates dropped, or as paths that
 * libcurl loads itself. Unreadable files and missing directories are passed over without an error.
 */
#include "host/common/http/network_environment.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <vector>

#include "host/common/file_helpers/file_helpers.h"
#include "util/strings.h"

namespace oxtel::host::http {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The file's text; "" when it cannot be read.
std::string ReadText(const std::string& path) {
  return file_helpers::ReadWholeFile(path).value_or("");
}

// Calls `found` with each whole certificate block of `text`, in order.
template <typename Found>
void ForEachCertificate(std::string_view text, Found found) {
  std::size_t position = 0;
  while (true) {
    const auto begin = text.find(kBegin, position);
    if (begin == std::string_view::npos) return;
    // The search starts after the BEGIN marker. A block with no END marker ends the scan, so a
    // truncated last certificate is dropped.
    const auto end = text.find(kEnd, begin + kBegin.size());
    if (end == std::string_view::npos) return;
    position = end + kEnd.size();
    // The block is a view into `text`, so a callback must copy what it keeps.
    found(text.substr(begin, position - begin));
  }
}

// Appends only blocks not yet in `seen`. The comparison is by bytes, so one certificate with
// different line breaks counts as two.
void CollectCertificates(std::string_view text, std::set<std::string, std::less<>>& seen,
                         std::string& out) {
  ForEachCertificate(text, [&](std::string_view block) {
    if (seen.emplace(block).second) {
      out += block;
      out += '\n';
    }
  });
}

}  // namespace

std::string ProxyForScheme(const util::Environment& env, std::string_view scheme) {
  const std::string lower = util::ToLowerAscii(scheme) + "_proxy";
  if (auto value = env.Value(lower); !value.empty()) return value;
  // For "https" the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY; for "http" the second
  // step is skipped.
  if (lower != "http_proxy") {
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (auto value = env.Value(upper); !value.empty()) return value;
  }
  if (auto value = env.Value("all_proxy"); !value.empty()) return value;
  return env.Value("ALL_PROXY");
}

std::string NoProxyList(const util::Environment& env) {
  if (auto value = env.Value("no_proxy"); !value.empty()) return value;
  return env.Value("NO_PROXY");
}

std::string ExtraTrustedCertificates(const util::Environment& env, const std::string& bundle) {
  const std::string file = env.Value("SSL_CERT_FILE");
  const std::string directories = env.Value("SSL_CERT_DIR");
  if (file.empty() && directories.empty()) return "";
  std::set<std::string, std::less<>> seen;
  std::string out;
  if (!bundle.empty()) {
    // The bundle's blocks go into `seen` but not into `out`, which is what keeps them from being
    // returned.
    ForEachCertificate(ReadText(bundle), [&seen](std::string_view block) { seen.emplace(block); });
  }
  if (!file.empty()) {
    CollectCertificates(ReadText(file), seen, out);
  }
  for (const auto& directory : util::Split(directories, ":")) {
    if (directory.empty()) continue;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    std::filesystem::directory_iterator it(directory, error);
    // An error ends the walk of this directory only; the files listed before it are still used.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      std::error_code kind_error;
      // This check follows symbolic links, so a link to a certificate file counts too; `seen`
      // drops the repeat when its target is also listed.
      if (it->is_regular_file(kind_error)) files.push_back(it->path());
    }
    // Directory order is arbitrary; a fixed order keeps the result stable.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) CollectCertificates(ReadText(path.string()), seen, out);
  }
  return out;
}

CertificateLocations LibcurlCertificateLocations(const util::Environment& env,
                                                 std::string_view tls_backend) {
  CertificateLocations locations;
  if (const std::string file = env.Value("SSL_CERT_FILE"); !file.empty()) {
    // Readable, not only present: libcurl fails every handshake on a CA file
    // it cannot load.
    if (file_helpers::ReadWholeFile(file)) locations.file = file;
  }
  // The name must stand at the very start of the text; any other backend is given a single
  // directory.
  const bool takes_a_list = tls_backend.starts_with("OpenSSL/") ||
                            tls_backend.starts_with("LibreSSL/") ||
                            tls_backend.starts_with("BoringSSL");
  for (const auto& directory : util::Split(env.Value("SSL_CERT_DIR"), ":")) {
    std::error_code error;
    // Skipped before the list test below, so a missing first entry does not use up the only place.
    // "/a:/missing:/b" gives "/a:/b" for OpenSSL and "/a" for the others, if /a and /b exist.
    if (directory.empty() || !std::filesystem::is_directory(directory, error)) continue;
    if (!locations.directory.empty()) {
      if (!takes_a_list) break;
      locations.directory += ':';
    }
    locations.directory += directory;
  }
  return locations;
}

}  // namespace oxtel::host::http

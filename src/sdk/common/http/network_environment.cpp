#include "sdk/common/http/network_environment.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "util/strings.h"

namespace oxtel::sdk::http {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CollectCertificates(std::string_view text, std::set<std::string>& seen, std::string& out) {
  std::size_t position = 0;
  while (true) {
    const auto begin = text.find(kBegin, position);
    if (begin == std::string_view::npos) return;
    const auto end = text.find(kEnd, begin + kBegin.size());
    if (end == std::string_view::npos) return;
    position = end + kEnd.size();
    std::string block(text.substr(begin, position - begin));
    if (seen.insert(block).second) {
      out += block;
      out += '\n';
    }
  }
}

}  // namespace

std::string ProxyForScheme(const util::Environment& env, std::string_view scheme) {
  const std::string lower = util::ToLowerAscii(scheme) + "_proxy";
  if (auto value = env.Value(lower); !value.empty()) return value;
  // For "https" the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY; for "http" the
  // upper-case step is skipped.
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

std::string ExtraTrustedCertificates(const util::Environment& env) {
  std::set<std::string> seen;
  std::string out;
  if (const auto file = env.Value("SSL_CERT_FILE"); !file.empty()) {
    CollectCertificates(ReadWholeFile(file), seen, out);
  }
  for (const auto& directory : util::Split(env.Value("SSL_CERT_DIR"), ":")) {
    if (directory.empty()) continue;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      std::error_code kind_error;
      if (it->is_regular_file(kind_error)) files.push_back(it->path());
    }
    // Directory order is arbitrary; a fixed order keeps the result stable.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) CollectCertificates(ReadWholeFile(path), seen, out);
  }
  return out;
}

}  // namespace oxtel::sdk::http

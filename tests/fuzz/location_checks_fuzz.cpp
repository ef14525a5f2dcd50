// The checks that classify a location given on the command line or found in
// an application's environment, and the URL helpers of the transport that
// read the same text: none may crash, and the classifications must stay
// consistent with the redaction of credentials.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugin/commands/utils.h"
#include "sdk/common/http/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxtel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)plugin::commands::IsURL(text);
  (void)plugin::commands::IsFilePath(text);
  (void)plugin::commands::isLocalHost(text);
  (void)plugin::commands::cleanLocation(text);
  (void)plugin::commands::convertLocationToName(text);
  (void)plugin::commands::getCloudFoundryAPIEndpoint(text);
  (void)plugin::commands::formatBearerTokenForSDKGen(text);
  if (size < 64 * 1024) {
    (void)plugin::commands::isJSON(text);
    (void)plugin::commands::isYaml(text);
  }

  (void)sdk::http::UrlScheme(text);
  const std::string redacted = sdk::http::RedactUrl(text);
  if (auto parts = sdk::http::ParseUrl(text); parts) {
    (void)sdk::http::FormatRequestUrl(*parts);
    (void)sdk::http::EffectivePort(*parts);
    (void)sdk::http::SameOrigin(*parts, *parts);
  }
  // A redacted URL holds no credentials any more.
  if (auto parts = sdk::http::ParseUrl(redacted); parts && !parts->userinfo.empty()) std::abort();
  return 0;
}

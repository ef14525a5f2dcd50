// The checks that classify a location given on the command line or found in
// an application's environment, and the URL helpers of the transport that
// read the same text: none may crash, and the classifications must stay
// consistent with the redaction of credentials.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/common/http/url.h"
#include "plugin/commands/endpoints.h"
#include "plugin/openapi/local_document.h"
#include "plugin/openapi/location.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxtel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)plugin::openapi::IsURL(text);
  (void)plugin::openapi::IsFilePath(text);
  (void)plugin::openapi::isLocalHost(text);
  (void)plugin::openapi::cleanLocation(text);
  (void)plugin::openapi::convertLocationToName(text);
  (void)plugin::commands::getCloudFoundryAPIEndpoint(text);
  (void)plugin::commands::formatBearerTokenForSDKGen(text);
  if (size < 64 * 1024) {
    (void)plugin::openapi::isJSON(text);
    (void)plugin::openapi::isYaml(text);
  }
  // Every text gets a route or a refusal; a cleaned location differs from the typed one
  // only by the ".\" in front of it.
  const std::string typed(text);
  for (const bool clean : {false, true}) {
    const auto classified =
        plugin::openapi::ClassifyLocation(typed, {.clean_bare_names = clean,
                                                  .https_text_is_url = clean,
                                                  .document_names_are_files = !clean});
    if (classified && classified->location != typed && classified->location != ".\\" + typed) {
      std::abort();
    }
  }

  (void)host::http::UrlScheme(text);
  const std::string redacted = host::http::RedactUrl(text);
  if (auto parts = host::http::ParseUrl(text); parts) {
    (void)host::http::FormatRequestUrl(*parts);
    (void)host::http::EffectivePort(*parts);
    (void)host::http::SameOrigin(*parts, *parts);
  }
  // A redacted URL holds no credentials any more.
  if (auto parts = host::http::ParseUrl(redacted); parts && !parts->userinfo.empty()) std::abort();
  return 0;
}

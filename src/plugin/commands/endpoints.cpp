/*
 * Rewrites the session's API endpoint and access token by plain text substitution of the first
 * match, without parsing the one as a URL or the other as a header.
 */
#include "plugin/commands/endpoints.h"

#include "settings.h"
#include "util/strings.h"

namespace oxtel::plugin::commands {

std::string getCloudFoundryAPIEndpoint(std::string_view cfAPI) {
  return util::ReplaceFirst(cfAPI, "api", settings::kControlProxyLabel);
}

std::string getSDKGenServiceAPIEndpoint(std::string_view cfAPI) {
  return util::ReplaceFirst(cfAPI, "api", settings::kSdkGenLabel);
}

std::string formatBearerTokenForSDKGen(std::string_view token) {
  return util::ReplaceFirst(token, "bearer", "Bearer");
}

}  // namespace oxtel::plugin::commands

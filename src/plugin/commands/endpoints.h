// The service endpoints the flows derive from the session's API endpoint, and
// the access token in the form the generator service expects. Plain text
// functions without state.
#pragma once

#include <string>
#include <string_view>

namespace oxtel::plugin::commands {

// `cfAPI` with its first "api" replaced by the Cloud Foundry API's host label.
std::string getCloudFoundryAPIEndpoint(std::string_view cfAPI);
// `cfAPI` with its first "api" replaced by the generator service's host label.
std::string getSDKGenServiceAPIEndpoint(std::string_view cfAPI);
// `token` with its first "bearer" replaced by "Bearer".
std::string formatBearerTokenForSDKGen(std::string_view token);

}  // namespace oxtel::plugin::commands

#include "plugin/commands/session.h"

#include "plugin/i18n/i18n.h"
#include "sdk/cirrova/terminal/color.h"
#include "sdk/plugin/process.h"
#include "settings.h"
#include "util/strings.h"

namespace oxtel::plugin::commands {

using i18n::T;

std::string getCloudFoundryAPIEndpoint(std::string_view cfAPI) {
  return util::ReplaceFirst(cfAPI, "api", settings::kControlProxyLabel);
}

std::string getSDKGenServiceAPIEndpoint(std::string_view cfAPI) {
  return util::ReplaceFirst(cfAPI, "api", settings::kSdkGenLabel);
}

std::string formatBearerTokenForSDKGen(std::string_view token) {
  return util::ReplaceFirst(token, "bearer", "Bearer");
}

util::Status requireLoggedIn(sdk::plugin::PluginContext& context) {
  if (context.IsLoggedIn()) return {};
  return util::Fail(T("Not logged in. Use '{{.Command}}' to log in.",
                      {{"Command", sdk::terminal::CommandColor("cirrova login")}}));
}

void Fail(sdk::terminal::UI& ui, const std::string& message) {
  ui.Failed(message);
  EndWithFailure();
}

void EndWithFailure() { throw sdk::plugin::ProcessExit{1}; }

}  // namespace oxtel::plugin::commands

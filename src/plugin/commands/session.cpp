#include "plugin/commands/session.h"

#include <variant>

#include "plugin/i18n/i18n.h"
#include "plugin/openapi/local_document.h"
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

std::string sessionExpiredMessage(std::string_view reason) {
  return T(
      "The session has expired and could not be renewed: {{.Reason}}\nUse '{{.Command}}' to log "
      "in again.",
      {{"Reason", std::string(reason)}, {"Command", sdk::terminal::CommandColor("cirrova login")}});
}

std::string appDocumentProblem(std::string_view appName, const api::AppDocument& document) {
  if (std::holds_alternative<api::AppNotInSpace>(document)) {
    return api::appNotInSpaceMessage(appName);
  }
  if (std::holds_alternative<api::NoOpenAPIPathSet>(document)) return api::noOpenAPIPathMessage();
  if (const auto* unanswered = std::get_if<api::UnansweredDocumentURL>(&document)) {
    return openapi::unretrievableDocument(
        unanswered->url, unanswered->status != 0 ? openapi::answeredWithStatus(unanswered->status)
                                                 : unanswered->error);
  }
  return {};
}

std::string noDocumentLocationMessage() {
  return T("No OpenAPI document location or app name provided");
}

std::string tooManyArgumentsMessage(std::string_view firstExtra) {
  return T("Too many arguments: the first unexpected one is {{.Argument}}",
           {{"Argument",
             sdk::terminal::ColorizeBold(util::SafeText(firstExtra), sdk::terminal::kBlue)}});
}

void Fail(sdk::terminal::UI& ui, const std::string& message) {
  ui.Failed(message);
  throw sdk::plugin::ProcessExit{1};
}

}  // namespace oxtel::plugin::commands

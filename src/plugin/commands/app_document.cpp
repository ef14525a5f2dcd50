/*
 * Turns a failed lookup of an app's document into its message by testing the failure alternatives
 * in turn.
 */
#include "plugin/commands/app_document.h"

#include <variant>

#include "plugin/openapi/local_document.h"

namespace oxtel::plugin::commands {

std::string appDocumentProblem(std::string_view appName, const api::AppDocument& document) {
  if (std::holds_alternative<api::AppNotInSpace>(document)) {
    return api::appNotInSpaceMessage(appName);
  }
  if (std::holds_alternative<api::NoOpenAPIPathSet>(document)) return api::noOpenAPIPathMessage();
  // Status 0 stands for no HTTP answer, so the error text is used instead.
  if (const auto* unanswered = std::get_if<api::UnansweredDocumentURL>(&document)) {
    return openapi::unretrievableDocument(
        unanswered->url, unanswered->status != 0 ? openapi::answeredWithStatus(unanswered->status)
                                                 : unanswered->error);
  }
  // An alternative not tested above also ends here, as usable.
  return {};
}

}  // namespace oxtel::plugin::commands

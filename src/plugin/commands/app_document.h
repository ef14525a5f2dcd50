// What the flows say of an application whose document cannot be used, in
// the words `generate`, `validate` and the --json documents share.
#pragma once

#include <string>
#include <string_view>

#include "plugin/api/cloud_foundry.h"

namespace oxtel::plugin::commands {

// The finished message for the document lookup of the app `appName` that
// gave no usable URL: the app is not in the space, it sets no OPENAPI_SPEC,
// or its document URL did not answer (the URL with the status, or with the
// transport's error). Empty for an AppDocumentURL.
std::string appDocumentProblem(std::string_view appName, const api::AppDocument& document);

}  // namespace oxtel::plugin::commands

// What the three command flows take from the session and share: the service
// endpoints derived from the API endpoint, the token in the form the
// generator service expects, the login guard, the account of an application
// whose document cannot be used, and the one way a flow fails.
// None keeps state of its own; besides their arguments they read the
// process-wide `T` and colour decision, and the login guard asks the plugin
// context.
#pragma once

#include <string>
#include <string_view>

#include "plugin/api/cloud_foundry.h"
#include "sdk/cirrova/terminal/ui.h"
#include "sdk/plugin/plugin_context.h"
#include "util/result.h"

namespace oxtel::plugin::commands {

// `cfAPI` with its first "api" replaced by the Cloud Foundry API's host label.
std::string getCloudFoundryAPIEndpoint(std::string_view cfAPI);
// `cfAPI` with its first "api" replaced by the generator service's host label.
std::string getSDKGenServiceAPIEndpoint(std::string_view cfAPI);
// `token` with its first "bearer" replaced by "Bearer".
std::string formatBearerTokenForSDKGen(std::string_view token);

// Success when the session is logged in; otherwise the finished, translated
// not-logged-in message naming the login command.
util::Status requireLoggedIn(sdk::plugin::PluginContext& context);

// The finished message for a session whose access token expired and could
// not be renewed, for `reason` (the refresher's words); it names the login
// command.
std::string sessionExpiredMessage(std::string_view reason);

// The finished message for the document lookup of the app `appName` that
// gave no usable URL: the app is not in the space, it sets no OPENAPI_SPEC,
// or its document URL did not answer (the URL with the status, or with the
// transport's error). Empty for an AppDocumentURL.
std::string appDocumentProblem(std::string_view appName, const api::AppDocument& document);

// The usage failures' own messages (for failWithUsage): no document location
// was given; `firstExtra`, the first argument past those the command takes,
// is one too many (shown bold blue, made safe to print).
std::string noDocumentLocationMessage();
std::string tooManyArgumentsMessage(std::string_view firstExtra);

// Prints `message` through `ui.Failed` and ends the program with status 1
// (throws ProcessExit).
[[noreturn]] void Fail(sdk::terminal::UI& ui, const std::string& message);

}  // namespace oxtel::plugin::commands

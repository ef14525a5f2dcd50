// What the flows ask of the session: the login guard, and the message for a
// session that expired on the way. Neither keeps state; both read the
// process-wide `T` and colour decision.
#pragma once

#include <string>
#include <string_view>

#include "host/plugin/plugin_context.h"
#include "util/result.h"

namespace oxtel::plugin::commands {

// Success when the session is logged in; otherwise the finished, translated
// not-logged-in message naming the login command.
util::Status requireLoggedIn(host::plugin::PluginContext& context);

// The finished message for a session whose access token expired and could
// not be renewed, for `reason` (the refresher's words); it names the login
// command.
std::string sessionExpiredMessage(std::string_view reason);

}  // namespace oxtel::plugin::commands

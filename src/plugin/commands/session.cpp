/*
 * Asks the plugin context whether the user is logged in, and builds texts through `T` with the
 * login command coloured before it is filled in.
 */
#include "plugin/commands/session.h"

#include "host/cirrova/terminal/color.h"
#include "plugin/i18n/i18n.h"

namespace oxtel::plugin::commands {

using i18n::T;

util::Status requireLoggedIn(host::plugin::PluginContext& context) {
  if (context.IsLoggedIn()) return {};
  return util::Fail(T("Not logged in. Use '{{.Command}}' to log in.",
                      {{"Command", host::terminal::CommandColor("cirrova login")}}));
}

// `reason` goes into the text as given; nothing here translates or escapes it.
std::string sessionExpiredMessage(std::string_view reason) {
  return T(
      "The session has expired and could not be renewed: {{.Reason}}\nUse '{{.Command}}' to log "
      "in again.",
      {{"Reason", std::string(reason)},
       {"Command", host::terminal::CommandColor("cirrova login")}});
}

}  // namespace oxtel::plugin::commands

#include "plugin/commands/list_apps.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/cirrova/terminal/color.h"
#include "plugin/api/cloud_foundry.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/commands/command_metadata.h"
#include "plugin/commands/endpoints.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/json_output.h"
#include "plugin/commands/session.h"
#include "plugin/i18n/i18n.h"

namespace oxtel::plugin::commands {
namespace {

using host::terminal::ColorizeBold;
using host::terminal::kBlue;
using host::terminal::kGreen;
using host::terminal::kMagenta;
using i18n::T;

}  // namespace

struct list::Session {
  std::string cfURL;
  std::string cleanedToken;
};

struct list::Space {
  std::string name;
  std::string guid;
  // The name as the messages show it.
  std::string Shown() const { return ColorizeBold(name, kBlue); }
};

// The one place a failure of the steps is reported.
void list::Run(util::cli::Context& invocation) {
  const std::optional<std::vector<std::string>> args =
      beginCommand(invocation, ui_, invocation.command().Name);
  if (!args) return;
  if (FlowResult<> listed = List(invocation, *args); !listed) {
    EndWith(listed.error(), invocation, ui_, services_.uiSpinner);
  }
}

// The steps of one run in order; the first failure ends it.
FlowResult<> list::List(util::cli::Context& invocation, const std::vector<std::string>& args) {
  if (auto loggedIn = requireLoggedIn(context_); !loggedIn) return Failed(loggedIn.error().message);
  const Session session{getCloudFoundryAPIEndpoint(context_.APIEndpoint()),
                        formatBearerTokenForSDKGen(context_.AccessToken())};
  OXTEL_TRY_ASSIGN(Space space, FindSpace(args, session));
  const bool userWantsURLs = invocation.Bool("url");
  const std::shared_ptr<api::CloudFoundryAPI> cloudFoundry = Start(space, session);
  if (services_.json) return WriteDocument(space, *cloudFoundry, session);
  return PrintTable(space, *cloudFoundry, session, userWantsURLs);
}

// The space to list: the current one, or the one named in the current
// organisation; more than one argument is a usage failure.
FlowResult<list::Space> list::FindSpace(const std::vector<std::string>& args,
                                        const Session& session) const {
  if (args.empty()) {
    const auto current = context_.CurrentSpace();
    return Space{current.Name, current.GUID};
  }
  if (args.size() > 1) return UsageFailure(tooManyArgumentsMessage(args[1]));
  auto guid = api::getSpaceGUIDFromUserGUID(session.cfURL, session.cleanedToken, args[0],
                                            context_.UserGUID(), context_.CurrentOrg().Name,
                                            *services_.transport);
  if (!guid) return Failed(guid.error().message);
  return Space{args[0], std::move(*guid)};
}

// Starts the spinner and makes the client that looks the apps up.
std::shared_ptr<api::CloudFoundryAPI> list::Start(const Space& space, const Session& session) {
  services_.uiSpinner.SetColor("green");
  services_.uiSpinner.SetPrefix(" ");
  services_.uiSpinner.SetSuffix(" " +
                                T("Getting apps from {{.Space}}", {{"Space", space.Shown()}}));
  services_.uiSpinner.Start();

  auto validator = api::NewOpenAPIValidator(getSDKGenServiceAPIEndpoint(context_.APIEndpoint()),
                                            services_.transport);
  return api::NewCloudFoundryAPI(session.cfURL, validator, services_.transport);
}

// With --json: the listing as the JSON document. The lookups run on helper
// threads; this thread waits, and the spinner keeps drawing from its own.
FlowResult<> list::WriteDocument(const Space& space, api::CloudFoundryAPI& cloudFoundry,
                                 const Session& session) {
  auto listing = cloudFoundry.GetValidatedApps(space.guid, session.cleanedToken);
  services_.uiSpinner.Stop();
  if (!listing) return Failed(listing.error().message);
  WriteJsonDocument(*services_.json, ListDocument(space.name, *listing));
  return {};
}

// The legend and the table, or that the space has no apps.
FlowResult<> list::PrintTable(const Space& space, api::CloudFoundryAPI& cloudFoundry,
                              const Session& session, bool withURLs) {
  auto appTable = withURLs
                      ? cloudFoundry.GetValidatedAppsWithURLs(space.guid, session.cleanedToken)
                      : cloudFoundry.GetValidatedAppsWithoutURLs(space.guid, session.cleanedToken);
  services_.uiSpinner.SetSuffix(" ");
  spinnerSlowStop(services_.uiSpinner);
  if (!appTable) return Failed(appTable.error().message);
  if (std::holds_alternative<api::NoAppsInSpace>(*appTable)) {
    ui_.Say(T("There are no apps in {{.Space}}", {{"Space", space.Shown()}}));
    return {};
  }
  ui_.Say(
      T("The apps with a `{{.check}}` indicate the app's OpenAPI is ready for SDK "
        "generation.\nThe apps with an `{{.x}}` indicate the app's OpenAPI has issues and\nmay "
        "not be ready for SDK generation.\n\nHere are the apps in {{.Space}}:\n\n{{.Apps}}",
        {{"check", ColorizeBold("\u2713", kGreen)},
         {"x", ColorizeBold("X", kMagenta)},
         {"Space", space.Shown()},
         {"Apps", std::get<std::string>(*appTable)}}));
  return {};
}

}  // namespace oxtel::plugin::commands

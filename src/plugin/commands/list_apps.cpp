#include "plugin/commands/list_apps.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plugin/api/cloud_foundry.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/commands/command_metadata.h"
#include "plugin/commands/utils.h"
#include "plugin/i18n/i18n.h"
#include "sdk/cirrova/terminal/color.h"
#include "sdk/plugin/process.h"

namespace oxtel::plugin::commands {
namespace {

using i18n::T;
using sdk::terminal::ColorizeBold;
using sdk::terminal::kBlue;
using sdk::terminal::kGreen;
using sdk::terminal::kMagenta;

}  // namespace

void list::Run(util::cli::Context& invocation) {
  const std::optional<std::vector<std::string>> begun =
      beginCommand(invocation, ui, invocation.command().Name);
  if (!begun) return;
  const std::vector<std::string>& args = *begun;
  if (auto loggedIn = failIfUserisNotLoggedIn(context); !loggedIn) Fail(loggedIn.error());

  const std::string cfURL = getCloudFoundryAPIEndpoint(context.APIEndpoint());
  const std::string cleanedToken = formatBearerTokenForSDKGen(context.AccessToken());

  std::string spaceName;
  std::string spaceGUID;
  if (args.empty()) {
    const auto current = context.CurrentSpace();
    spaceGUID = current.GUID;
    spaceName = current.Name;
  } else if (args.size() == 1) {
    spaceName = args[0];
    auto guid = api::getSpaceGUIDFromUserGUID(cfURL, cleanedToken, spaceName, context.UserGUID(),
                                              context.CurrentOrg().Name, *services.transport);
    if (!guid) Fail(guid.error());
    spaceGUID = std::move(*guid);
  } else {
    failWithUsage(invocation, ui, {});
  }

  const bool userWantsURLs = invocation.Bool("url");
  const std::string space = ColorizeBold(spaceName, kBlue);

  services.uiSpinner.SetColor("green");
  services.uiSpinner.SetPrefix(" ");
  services.uiSpinner.SetSuffix(" " + T("Getting apps from {{.Space}}", {{"Space", space}}));
  services.uiSpinner.Start();

  auto validator = api::NewOpenAPIValidator(getSDKGenServiceAPIEndpoint(context.APIEndpoint()),
                                            services.transport, services.out);
  auto cloudFoundry = api::NewCloudFoundryAPI(cfURL, validator, services.transport);
  // The lookups run on helper threads; this thread waits, and the spinner
  // keeps drawing from its own.
  auto appTable = userWantsURLs
                      ? cloudFoundry->GetValidatedAppsWithURLs(spaceGUID, cleanedToken)
                      : cloudFoundry->GetValidatedAppsWithoutURLs(spaceGUID, cleanedToken);

  services.uiSpinner.SetSuffix(" ");
  spinnerSlowStop(services.uiSpinner);
  if (!appTable) Fail(appTable.error());
  if (std::holds_alternative<api::NoAppsInSpace>(*appTable)) {
    ui.Say(T("There are no apps in {{.Space}}", {{"Space", space}}));
    return;
  }
  ui.Say(
      T("The apps with a `{{.check}}` indicate the app's OpenAPI is ready for SDK "
        "generation.\nThe apps with an `{{.x}}` indicate the app's OpenAPI has issues and\nmay "
        "not be ready for SDK generation.\n\nHere are the apps in {{.Space}}:\n\n{{.Apps}}",
        {{"check", ColorizeBold("\u2713", kGreen)},
         {"x", ColorizeBold("X", kMagenta)},
         {"Space", space},
         {"Apps", std::get<std::string>(*appTable)}}));
}

void list::Fail(const std::string& message) {
  ui.Failed(message);
  throw sdk::plugin::ProcessExit{1};
}

}  // namespace oxtel::plugin::commands

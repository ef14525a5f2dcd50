#include "plugin/commands/list_apps.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plugin/api/cloud_foundry.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/commands/command_metadata.h"
#include "plugin/commands/endpoints.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/json_output.h"
#include "plugin/commands/session.h"
#include "plugin/i18n/i18n.h"
#include "sdk/cirrova/terminal/color.h"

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
      beginCommand(invocation, ui_, invocation.command().Name);
  if (!begun) return;
  const std::vector<std::string>& args = *begun;
  if (auto loggedIn = requireLoggedIn(context_); !loggedIn) Fail(ui_, loggedIn.error());

  const std::string cfURL = getCloudFoundryAPIEndpoint(context_.APIEndpoint());
  const std::string cleanedToken = formatBearerTokenForSDKGen(context_.AccessToken());

  std::string spaceName;
  std::string spaceGUID;
  if (args.empty()) {
    const auto current = context_.CurrentSpace();
    spaceGUID = current.GUID;
    spaceName = current.Name;
  } else if (args.size() == 1) {
    spaceName = args[0];
    auto guid = api::getSpaceGUIDFromUserGUID(cfURL, cleanedToken, spaceName, context_.UserGUID(),
                                              context_.CurrentOrg().Name, *services_.transport);
    if (!guid) Fail(ui_, guid.error());
    spaceGUID = std::move(*guid);
  } else {
    failWithUsage(invocation, ui_, {tooManyArgumentsMessage(args[1])});
  }

  const bool userWantsURLs = invocation.Bool("url");
  const std::string space = ColorizeBold(spaceName, kBlue);

  services_.uiSpinner.SetColor("green");
  services_.uiSpinner.SetPrefix(" ");
  services_.uiSpinner.SetSuffix(" " + T("Getting apps from {{.Space}}", {{"Space", space}}));
  services_.uiSpinner.Start();

  auto validator = api::NewOpenAPIValidator(getSDKGenServiceAPIEndpoint(context_.APIEndpoint()),
                                            services_.transport);
  auto cloudFoundry = api::NewCloudFoundryAPI(cfURL, validator, services_.transport);
  // The lookups run on helper threads; this thread waits, and the spinner
  // keeps drawing from its own.
  if (services_.json) {
    auto listing = cloudFoundry->GetValidatedApps(spaceGUID, cleanedToken);
    services_.uiSpinner.Stop();
    if (!listing) Fail(ui_, listing.error());
    WriteJsonDocument(*services_.json, ListDocument(spaceName, *listing));
    return;
  }
  auto appTable = userWantsURLs
                      ? cloudFoundry->GetValidatedAppsWithURLs(spaceGUID, cleanedToken)
                      : cloudFoundry->GetValidatedAppsWithoutURLs(spaceGUID, cleanedToken);

  services_.uiSpinner.SetSuffix(" ");
  spinnerSlowStop(services_.uiSpinner);
  if (!appTable) Fail(ui_, appTable.error());
  if (std::holds_alternative<api::NoAppsInSpace>(*appTable)) {
    ui_.Say(T("There are no apps in {{.Space}}", {{"Space", space}}));
    return;
  }
  ui_.Say(
      T("The apps with a `{{.check}}` indicate the app's OpenAPI is ready for SDK "
        "generation.\nThe apps with an `{{.x}}` indicate the app's OpenAPI has issues and\nmay "
        "not be ready for SDK generation.\n\nHere are the apps in {{.Space}}:\n\n{{.Apps}}",
        {{"check", ColorizeBold("\u2713", kGreen)},
         {"x", ColorizeBold("X", kMagenta)},
         {"Space", space},
         {"Apps", std::get<std::string>(*appTable)}}));
}

}  // namespace oxtel::plugin::commands

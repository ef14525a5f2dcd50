#include "plugin/commands/validate.h"

#include "plugin/api/cloud_foundry.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/commands/command_metadata.h"
#include "plugin/commands/utils.h"
#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundle.h"
#include "sdk/cirrova/terminal/color.h"
#include "sdk/plugin/process.h"
#include "util/strings.h"

namespace oxtel::plugin::commands {
namespace {

using i18n::T;
using util::Contains;

constexpr std::size_t kDisplayedLocationBytes = 40;

std::string DisplayedLocation(const std::string& location) {
  if (location.size() <= kDisplayedLocationBytes) return location;
  return location.substr(0, kDisplayedLocationBytes) + "...";
}

}  // namespace

void Validate::Run(util::cli::Context& invocation) {
  const std::optional<std::vector<std::string>> begun =
      beginCommand(invocation, ui, invocation.command().Name);
  if (!begun) return;
  const std::vector<std::string>& args = *begun;
  if (auto loggedIn = failIfUserisNotLoggedIn(context); !loggedIn) Fail(loggedIn.error());
  if (args.size() != 1) failWithUsage(invocation, ui, {});
  const std::string& openAPILocation = args[0];

  services.uiSpinner.SetColor("green");
  services.uiSpinner.SetPrefix(" ");
  services.uiSpinner.Start();

  auto validator = api::NewOpenAPIValidator(getSDKGenServiceAPIEndpoint(context.APIEndpoint()),
                                            services.transport, services.out);
  const std::string cfURL = getCloudFoundryAPIEndpoint(context.APIEndpoint());
  const std::string cleanedToken = formatBearerTokenForSDKGen(context.AccessToken());

  services.uiSpinner.SetSuffix(
      " " + T("Validating OpenAPI at {{.URL}}",
              {{"URL", sdk::terminal::ColorizeBold(DisplayedLocation(openAPILocation), 34)}}));

  const util::Status validateError = Route(openAPILocation, cleanedToken, cfURL, validator);
  if (validateError) {
    services.uiSpinner.SetSuffix(" ");
    spinnerSlowStop(services.uiSpinner);
    ui.Say(T("Successfully validated OpenAPI."));
    ui.Ok();
    return;
  }
  spinnerSlowStop(services.uiSpinner);
  ui.Say(T("The OpenAPI specification is not valid.\n{{.Details}}",
           {{"Details", validateError.error()}}));
}

util::Status Validate::Route(const std::string& openAPILocation, const std::string& cleanedToken,
                             const std::string& cfURL,
                             const std::shared_ptr<api::OpenAPIValidator>& validator) {
  const auto fileRoute = [&] {
    auto bundled = openapi::bundleFile(openAPILocation);
    if (!bundled) Fail(bundled.error());
    util::Status outcome =
        *bundled ? validator->ValidateOpenAPIDefinitionText(openAPILocation, std::move(**bundled),
                                                            cleanedToken)
                 : validator->ValidateOpenAPIDefinitonFromFile(openAPILocation, cleanedToken);
    services.uiSpinner.SetSuffix(" ");
    return outcome;
  };

  if (IsExistingLocalFile(openAPILocation)) return fileRoute();

  if (IsURL(openAPILocation) || Contains(openAPILocation, "http://") ||
      isLocalHost(openAPILocation)) {
    if (!isLocalHost(openAPILocation)) {
      return validator->ValidateOpenAPIDefinitionFromURL(openAPILocation, cleanedToken);
    }
    auto spec = getSpecFromLocalhost(openAPILocation, *services.transport);
    if (!spec) Fail(spec.error());
    auto bundled =
        openapi::bundleFromLocalHost(openAPILocation, spec->document, *services.transport);
    if (!bundled) Fail(bundled.error());
    return validator->ValidateOpenAPIDefinitionFromLocalHost(
        *bundled ? std::move(**bundled) : std::move(spec->document), spec->contentType,
        cleanedToken);
  }

  if (IsFilePath(openAPILocation) || Contains(openAPILocation, "./") ||
      Contains(openAPILocation, ".json") || Contains(openAPILocation, ".yaml") ||
      Contains(openAPILocation, ".yml")) {
    return fileRoute();
  }

  const std::string spaceGUID = context.CurrentSpace().GUID;
  auto cloudFoundry = api::NewCloudFoundryAPI(cfURL, validator, services.transport);
  auto openAPIURL = cloudFoundry->GetAppsOpenAPIURL(openAPILocation, spaceGUID, cleanedToken);
  if (!openAPIURL) Fail(openAPIURL.error());
  return validator->ValidateOpenAPIDefinitionFromURL(*openAPIURL, cleanedToken);
}

void Validate::Fail(const std::string& message) {
  ui.Failed(message);
  throw sdk::plugin::ProcessExit{1};
}

}  // namespace oxtel::plugin::commands

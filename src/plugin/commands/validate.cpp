#include "plugin/commands/validate.h"

#include <variant>

#include "plugin/api/cloud_foundry.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/commands/app_document.h"
#include "plugin/commands/command_metadata.h"
#include "plugin/commands/endpoints.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/session.h"
#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundle.h"
#include "plugin/openapi/location.h"
#include "plugin/openapi/standard_input.h"
#include "sdk/cirrova/terminal/color.h"

namespace oxtel::plugin::commands {
namespace {

using i18n::T;

constexpr std::size_t kDisplayedLocationBytes = 40;

std::string DisplayedLocation(const std::string& location) {
  if (location.size() <= kDisplayedLocationBytes) return location;
  return location.substr(0, kDisplayedLocationBytes) + "...";
}

}  // namespace

void validate::Run(util::cli::Context& invocation) {
  const std::optional<std::vector<std::string>> begun =
      beginCommand(invocation, ui_, invocation.command().Name);
  if (!begun) return;
  const std::vector<std::string>& args = *begun;
  if (auto loggedIn = requireLoggedIn(context_); !loggedIn) Fail(ui_, loggedIn.error());
  if (args.empty()) failWithUsage(invocation, ui_, {noDocumentLocationMessage()});
  if (args.size() > 1) failWithUsage(invocation, ui_, {tooManyArgumentsMessage(args[1])});
  const std::string& openAPILocation = args[0];

  services_.uiSpinner.SetColor("green");
  services_.uiSpinner.SetPrefix(" ");
  services_.uiSpinner.Start();

  // With --json the service's last answer goes into the document.
  std::optional<sdk::http::Response> answer;
  auto validator = api::NewOpenAPIValidator(
      getSDKGenServiceAPIEndpoint(context_.APIEndpoint()), services_.transport,
      services_.json ? api::AnswerObserver(
                           [&answer](const sdk::http::Response& response) { answer = response; })
                     : api::AnswerObserver());
  const std::string cfURL = getCloudFoundryAPIEndpoint(context_.APIEndpoint());
  const std::string cleanedToken = formatBearerTokenForSDKGen(context_.AccessToken());

  services_.uiSpinner.SetSuffix(
      " " + T("Validating OpenAPI at {{.URL}}",
              {{"URL", sdk::terminal::ColorizeBold(DisplayedLocation(openAPILocation),
                                                   sdk::terminal::kBlue)}}));

  const api::ValidationOutcome verdict = Route(openAPILocation, cleanedToken, cfURL, validator);
  // With --json a verdict, valid or not, is the document; a check that gave
  // none fails below as it does without --json.
  if (services_.json && verdict.IsVerdict()) {
    services_.uiSpinner.Stop();
    WriteJsonDocument(
        *services_.json,
        ValidateDocument(openAPILocation, route_, verdict.has_value(), answer,
                         verdict ? std::nullopt : std::optional<std::string>(verdict.error())));
    return;
  }
  if (verdict) {
    services_.uiSpinner.SetSuffix(" ");
    spinnerSlowStop(services_.uiSpinner);
    ui_.Say(T("Successfully validated OpenAPI."));
    ui_.Ok();
    return;
  }
  spinnerSlowStop(services_.uiSpinner);
  // Only the service's verdict on the document answers the question; a
  // check that could not be made is a failure like any other, and claims
  // nothing about the document.
  if (!verdict.IsVerdict()) Fail(ui_, verdict.error());
  ui_.Say(
      T("The OpenAPI specification is not valid.\n{{.Details}}", {{"Details", verdict.error()}}));
}

api::ValidationOutcome validate::Route(const std::string& openAPILocation,
                                       const std::string& cleanedToken, const std::string& cfURL,
                                       const std::shared_ptr<api::OpenAPIValidator>& validator) {
  const auto fileRoute = [&] {
    auto bundled = openapi::bundleFile(openAPILocation);
    if (!bundled) Fail(ui_, bundled.error());
    api::ValidationOutcome outcome =
        *bundled ? validator->ValidateOpenAPIDefinitionText(openAPILocation, std::move(**bundled),
                                                            cleanedToken)
                 : validator->ValidateOpenAPIDefinitonFromFile(openAPILocation, cleanedToken);
    services_.uiSpinner.SetSuffix(" ");
    return outcome;
  };

  if (openAPILocation == openapi::kStandardInputLocation) {
    route_ = ValidateRoute::kStdin;
    auto spec = openapi::pipedDocumentToSend(services_.in);
    if (!spec) Fail(ui_, spec.error());
    return validator->ValidateOpenAPIDefinitionFromLocalHost(std::move(spec->document),
                                                             spec->contentType, cleanedToken);
  }
  const auto classified =
      openapi::ClassifyLocation(openAPILocation, {.document_names_are_files = true});
  if (!classified) Fail(ui_, classified.error());
  switch (classified->kind) {
    case openapi::LocationKind::kFile:
    case openapi::LocationKind::kMissingDocument:
      route_ = ValidateRoute::kFile;
      return fileRoute();
    case openapi::LocationKind::kURL:
      route_ = ValidateRoute::kURL;
      return validator->ValidateOpenAPIDefinitionFromURL(openAPILocation, cleanedToken);
    case openapi::LocationKind::kLocalMachine: {
      route_ = ValidateRoute::kLocal;
      auto spec = openapi::localDocumentToSend(openAPILocation, *services_.transport);
      if (!spec) Fail(ui_, spec.error());
      return validator->ValidateOpenAPIDefinitionFromLocalHost(std::move(spec->document),
                                                               spec->contentType, cleanedToken);
    }
    case openapi::LocationKind::kAppName:
      break;
  }
  route_ = ValidateRoute::kApp;

  const std::string spaceGUID = context_.CurrentSpace().GUID;
  auto cloudFoundry = api::NewCloudFoundryAPI(cfURL, validator, services_.transport);
  auto document = cloudFoundry->GetAppsOpenAPIURL(openAPILocation, spaceGUID, cleanedToken);
  if (!document) Fail(ui_, document.error());
  if (const auto* found = std::get_if<api::AppDocumentURL>(&*document)) {
    return validator->ValidateOpenAPIDefinitionFromURL(found->url, cleanedToken);
  }
  if (std::holds_alternative<api::AppNotInSpace>(*document)) {
    Fail(ui_, appDocumentProblem(openAPILocation, *document));
  }
  // Nothing the service could judge: reported here, nothing sent.
  return api::ValidationOutcome::NoVerdict(appDocumentProblem(openAPILocation, *document));
}

}  // namespace oxtel::plugin::commands

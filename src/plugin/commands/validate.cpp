#include "plugin/commands/validate.h"

#include <variant>

#include "host/cirrova/terminal/color.h"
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

namespace oxtel::plugin::commands {
namespace {

using i18n::T;

constexpr std::size_t kDisplayedLocationBytes = 40;

std::string DisplayedLocation(const std::string& location) {
  if (location.size() <= kDisplayedLocationBytes) return location;
  return location.substr(0, kDisplayedLocationBytes) + "...";
}

}  // namespace

struct validate::Clients {
  std::shared_ptr<api::OpenAPIValidator> validator;
  std::string cfURL;
  std::string cleanedToken;
};

// The one place a failure of the steps is reported.
void validate::Run(util::cli::Context& invocation) {
  const std::optional<std::vector<std::string>> args =
      beginCommand(invocation, ui_, invocation.command().Name);
  if (!args) return;
  if (FlowResult<> validated = Validate(*args); !validated) {
    EndWith(validated.error(), invocation, ui_, services_.uiSpinner);
  }
}

// The steps of one run in order; the first failure ends it.
FlowResult<> validate::Validate(const std::vector<std::string>& args) {
  OXTEL_TRY_ASSIGN(std::string openAPILocation, ReadLocation(args));
  const Clients clients = Start(openAPILocation);
  OXTEL_TRY_ASSIGN(api::ValidationOutcome verdict, Route(openAPILocation, clients));
  return Report(openAPILocation, verdict);
}

// The one location to validate: no login, then no argument or more than one ends it.
FlowResult<std::string> validate::ReadLocation(const std::vector<std::string>& args) const {
  if (auto loggedIn = requireLoggedIn(context_); !loggedIn) return Failed(loggedIn.error().message);
  if (args.empty()) return UsageFailure(noDocumentLocationMessage());
  if (args.size() > 1) return UsageFailure(tooManyArgumentsMessage(args[1]));
  return args[0];
}

// Starts the spinner and makes the validator on the session's endpoints.
validate::Clients validate::Start(const std::string& openAPILocation) {
  services_.uiSpinner.SetColor("green");
  services_.uiSpinner.SetPrefix(" ");
  services_.uiSpinner.Start();

  // With --json the service's last answer goes into the document.
  Clients clients;
  clients.validator = api::NewOpenAPIValidator(
      getSDKGenServiceAPIEndpoint(context_.APIEndpoint()), services_.transport,
      services_.json ? api::AnswerObserver(
                           [this](const host::http::Response& response) { answer_ = response; })
                     : api::AnswerObserver());
  clients.cfURL = getCloudFoundryAPIEndpoint(context_.APIEndpoint());
  clients.cleanedToken = formatBearerTokenForSDKGen(context_.AccessToken());

  services_.uiSpinner.SetSuffix(
      " " + T("Validating OpenAPI at {{.URL}}",
              {{"URL", host::terminal::ColorizeBold(DisplayedLocation(openAPILocation),
                                                    host::terminal::kBlue)}}));
  return clients;
}

// The service's verdict on the location, by its kind (kept in route_); a
// document or app that cannot be read ends the run with the spinner drawing.
FlowResult<api::ValidationOutcome> validate::Route(const std::string& openAPILocation,
                                                   const Clients& clients) {
  api::OpenAPIValidator& validator = *clients.validator;
  const std::string& cleanedToken = clients.cleanedToken;
  const auto fileRoute = [&]() -> FlowResult<api::ValidationOutcome> {
    auto bundled = openapi::bundleFile(openAPILocation);
    if (!bundled) return Failed(bundled.error().message);
    api::ValidationOutcome outcome =
        *bundled ? validator.ValidateOpenAPIDefinitionText(openAPILocation, std::move(**bundled),
                                                           cleanedToken)
                 : validator.ValidateOpenAPIDefinitonFromFile(openAPILocation, cleanedToken);
    services_.uiSpinner.SetSuffix(" ");
    return outcome;
  };

  if (openAPILocation == openapi::kStandardInputLocation) {
    route_ = ValidateRoute::kStdin;
    auto spec = openapi::pipedDocumentToSend(services_.in);
    if (!spec) return Failed(spec.error().message);
    return validator.ValidateOpenAPIDefinitionFromLocalHost(std::move(spec->document),
                                                            spec->contentType, cleanedToken);
  }
  const auto classified =
      openapi::ClassifyLocation(openAPILocation, {.document_names_are_files = true});
  if (!classified) return Failed(classified.error().message);
  switch (classified->kind) {
    case openapi::LocationKind::kFile:
    case openapi::LocationKind::kMissingDocument:
      route_ = ValidateRoute::kFile;
      return fileRoute();
    case openapi::LocationKind::kURL:
      route_ = ValidateRoute::kURL;
      return validator.ValidateOpenAPIDefinitionFromURL(openAPILocation, cleanedToken);
    case openapi::LocationKind::kLocalMachine: {
      route_ = ValidateRoute::kLocal;
      auto spec = openapi::localDocumentToSend(openAPILocation, *services_.transport);
      if (!spec) return Failed(spec.error().message);
      return validator.ValidateOpenAPIDefinitionFromLocalHost(std::move(spec->document),
                                                              spec->contentType, cleanedToken);
    }
    case openapi::LocationKind::kAppName:
      break;
  }
  route_ = ValidateRoute::kApp;

  const std::string spaceGUID = context_.CurrentSpace().GUID;
  auto cloudFoundry =
      api::NewCloudFoundryAPI(clients.cfURL, clients.validator, services_.transport);
  auto document = cloudFoundry->GetAppsOpenAPIURL(openAPILocation, spaceGUID, cleanedToken);
  if (!document) return Failed(document.error().message);
  if (const auto* found = std::get_if<api::AppDocumentURL>(&*document)) {
    return validator.ValidateOpenAPIDefinitionFromURL(found->url, cleanedToken);
  }
  if (std::holds_alternative<api::AppNotInSpace>(*document)) {
    return Failed(appDocumentProblem(openAPILocation, *document));
  }
  // Nothing the service could judge: reported here, nothing sent.
  return api::ValidationOutcome::NoVerdict(appDocumentProblem(openAPILocation, *document));
}

// Prints the verdict, valid or not (with --json, as the document); a check
// that gave none is the run's failure, and claims nothing about the document.
FlowResult<> validate::Report(const std::string& openAPILocation,
                              const api::ValidationOutcome& verdict) {
  if (services_.json && verdict.IsVerdict()) {
    services_.uiSpinner.Stop();
    WriteJsonDocument(
        *services_.json,
        ValidateDocument(openAPILocation, route_, verdict.has_value(), answer_,
                         verdict ? std::nullopt : std::optional<std::string>(verdict.error())));
    return {};
  }
  if (verdict) {
    services_.uiSpinner.SetSuffix(" ");
    spinnerSlowStop(services_.uiSpinner);
    ui_.Say(T("Successfully validated OpenAPI."));
    ui_.Ok();
    return {};
  }
  spinnerSlowStop(services_.uiSpinner);
  if (!verdict.IsVerdict()) return Failed(verdict.error());
  ui_.Say(
      T("The OpenAPI specification is not valid.\n{{.Details}}", {{"Details", verdict.error()}}));
  return {};
}

}  // namespace oxtel::plugin::commands

#include "plugin/commands/validate.h"

#include <algorithm>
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
#include "plugin/openapi/local_document.h"
#include "plugin/openapi/location.h"
#include "plugin/openapi/standard_input.h"
#include "util/strings.h"
#include "version.h"

namespace oxtel::plugin::commands {
namespace {

using i18n::T;

constexpr std::size_t kDisplayedLocationBytes = 40;
constexpr std::string_view kFailOnFlag = "fail-on";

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
  FlowResult<int> validated = Validate(*args, invocation);
  if (!validated) EndWith(validated.error(), invocation, ui_, services_.uiSpinner);
  if (*validated != 0) throw host::plugin::ProcessExit{*validated};
}

// The steps of one run in order; the first failure ends it.
FlowResult<int> validate::Validate(const std::vector<std::string>& args,
                                   util::cli::Context& invocation) {
  OXTEL_TRY_ASSIGN(std::string openAPILocation, ReadLocation(args));
  OXTEL_TRY(ReadOptions(invocation));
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

// --format and --fail-on: an unknown value, or --format with --json, is a
// usage failure.
FlowResult<> validate::ReadOptions(util::cli::Context& invocation) {
  if (invocation.IsSet(kFormatFlag)) {
    const std::string name = invocation.String(kFormatFlag);
    if (invocation.Bool(kJsonFlag)) {
      return UsageFailure(T("--format and --json cannot be used together"));
    }
    format_ = ParseReportFormat(name);
    if (!format_) {
      return UsageFailure(T(
          "Unknown report format '{{.Format}}': use github, sarif or junit",
          {{"Format", host::terminal::ColorizeBold(util::SafeText(name), host::terminal::kBlue)}}));
    }
  }
  if (invocation.IsSet(kFailOnFlag)) {
    const std::string level = invocation.String(kFailOnFlag);
    if (level == "invalid") {
      failOn_ = FailOn::kInvalid;
    } else if (level == "warnings") {
      failOn_ = FailOn::kWarnings;
    } else {
      return UsageFailure(T(
          "Unknown level '{{.Level}}' for --fail-on: use invalid or warnings",
          {{"Level", host::terminal::ColorizeBold(util::SafeText(level), host::terminal::kBlue)}}));
    }
  }
  return {};
}

// Starts the spinner and makes the validator on the session's endpoints.
validate::Clients validate::Start(const std::string& openAPILocation) {
  services_.uiSpinner.SetColor("green");
  services_.uiSpinner.SetPrefix(" ");
  services_.uiSpinner.Start();

  // The service's last answer gives the problems (and with --json goes into
  // the document); a document sent as text is kept as the request carried
  // it, to locate them in.
  Clients clients;
  clients.validator = api::NewOpenAPIValidator(
      getSDKGenServiceAPIEndpoint(context_.APIEndpoint()), services_.transport,
      [this](const host::http::Response& response) { answer_ = response; },
      [this](const api::SentDocumentText& sent) { sentText_ = sent; });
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
    auto bundled = openapi::bundleFile(openAPILocation, {}, origins_.get());
    if (!bundled) return Failed(bundled.error().message);
    Sent(openAPILocation, openapi::FileDisplayName(openAPILocation), bundled->has_value());
    api::ValidationOutcome outcome =
        *bundled ? validator.ValidateOpenAPIDefinitionText(openAPILocation, std::move(**bundled),
                                                           cleanedToken)
                 : validator.ValidateOpenAPIDefinitonFromFile(openAPILocation, cleanedToken);
    services_.uiSpinner.SetSuffix(" ");
    return outcome;
  };

  if (openAPILocation == openapi::kStandardInputLocation) {
    route_ = ValidateRoute::kStdin;
    auto spec = openapi::readSpecFromStandardInput(services_.in);
    if (!spec) return Failed(spec.error().message);
    auto bundled = openapi::bundleText(spec->document, T("standard input"), {}, origins_.get());
    if (!bundled) return Failed(bundled.error().message);
    if (*bundled) {
      rootText_ = std::move(spec->document);
      spec->document = std::move(**bundled);
    }
    Sent(openAPILocation, openAPILocation, bundled->has_value());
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
      auto spec = openapi::getSpecFromLocalhost(openAPILocation, *services_.transport);
      if (!spec) return Failed(spec.error().message);
      auto bundled = openapi::bundleFromLocalHost(openAPILocation, spec->document,
                                                  *services_.transport, {}, origins_.get());
      if (!bundled) return Failed(bundled.error().message);
      if (*bundled) {
        rootText_ = std::move(spec->document);
        spec->document = std::move(**bundled);
      }
      Sent(openAPILocation, openAPILocation, bundled->has_value());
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

// How the document went to the service. Its text is the one the request
// carried (a document uploaded from disk as it is is read again, only when
// a problem is to be located in it: the upload never holds it in memory).
void validate::Sent(const std::string& typed, std::string file, bool bundled) {
  openapi::TextSource text;
  if (route_ == ValidateRoute::kFile && !bundled) {
    text = openapi::FileText(typed);
  } else {
    text = [this]() -> std::optional<std::string_view> {
      if (!sentText_) return std::nullopt;
      return sentText_->text();
    };
  }
  sent_ = openapi::SentDocument{.file = file, .text = std::move(text)};
  if (!bundled) return;
  // A bundle's places lie in the documents its values came from: the root
  // as typed, or a file the bundler names relative to the current directory
  // (a document of the local machine other than the root is not fetched
  // again, and so has no place).
  const std::string root = origins_->Root();
  sent_->bundle = openapi::BundleSources{
      .origins = [origins = origins_](std::string_view pointer) -> std::optional<openapi::Origin> {
        return openapi::OriginOf(*origins, pointer);
      },
      .documents = [this, typed, file = std::move(file),
                    root](std::string_view document) -> std::optional<openapi::SourceDocument> {
        if (document == root) {
          if (route_ == ValidateRoute::kFile)
            return openapi::SourceDocument{file, openapi::FileText(typed)};
          return openapi::SourceDocument{
              file, [this]() -> std::optional<std::string_view> { return rootText_; }};
        }
        if (route_ == ValidateRoute::kLocal) return std::nullopt;
        return openapi::SourceDocument{std::string(document),
                                       openapi::FileText(std::string(document))};
      }};
}

std::vector<Problem> validate::Problems() {
  if (!answer_) return {};
  std::vector<Problem> problems = ProblemsOfAnswer(answer_->status, answer_->body);
  if (sent_ && !problems.empty()) {
    openapi::Locator locator(*sent_);
    LocateProblems(problems, locator);
  }
  return problems;
}

// Prints the verdict, valid or not (with --json, as the document; with
// --format, as the report), and gives the run's status; a check that gave
// none is the run's failure, and claims nothing about the document.
FlowResult<int> validate::Report(const std::string& openAPILocation,
                                 const api::ValidationOutcome& verdict) {
  if (!verdict.IsVerdict()) {
    spinnerSlowStop(services_.uiSpinner);
    return Failed(verdict.error());
  }
  const std::vector<Problem> problems = Problems();
  const bool warned = std::any_of(problems.begin(), problems.end(), [](const Problem& p) {
    return p.severity == Problem::Severity::kWarning;
  });
  const int status =
      (failOn_ != FailOn::kNever && !verdict) || (failOn_ == FailOn::kWarnings && warned) ? 2 : 0;
  if (services_.json) services_.uiSpinner.Stop();
  if (format_) {
    std::ostream& out = *services_.json;
    switch (*format_) {
      case ReportFormat::kGithub:
        out << GithubReport(problems);
        out.flush();
        break;
      case ReportFormat::kSarif:
        WriteJsonDocument(out, SarifLog(problems, std::to_string(version::kMajor) + "." +
                                                      std::to_string(version::kMinor) + "." +
                                                      std::to_string(version::kBuild)));
        break;
      case ReportFormat::kJunit:
        out << JunitReport(problems, openAPILocation);
        out.flush();
        break;
    }
    return status;
  }
  if (services_.json) {
    WriteJsonDocument(
        *services_.json,
        ValidateDocument(openAPILocation, route_, verdict.has_value(), answer_,
                         verdict ? std::nullopt : std::optional<std::string>(verdict.error()),
                         problems));
    return status;
  }
  const std::string lines = ProblemLines(problems);
  if (verdict) {
    services_.uiSpinner.SetSuffix(" ");
    spinnerSlowStop(services_.uiSpinner);
    ui_.Say(T("Successfully validated OpenAPI."));
    ui_.Ok();
  } else {
    spinnerSlowStop(services_.uiSpinner);
    ui_.Say(
        T("The OpenAPI specification is not valid.\n{{.Details}}", {{"Details", verdict.error()}}));
  }
  if (!lines.empty()) ui_.Say(std::string_view(lines).substr(0, lines.size() - 1));
  return status;
}

}  // namespace oxtel::plugin::commands

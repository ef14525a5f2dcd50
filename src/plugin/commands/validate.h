// `cirrova sdk validate`: asks the generator service whether a document is valid.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cirrova/terminal/ui.h"
#include "host/plugin/plugin_context.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/commands/ci_report.h"
#include "plugin/commands/command_services.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/json_output.h"
#include "plugin/commands/validate_problems.h"
#include "plugin/openapi/locator.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class validate {
 public:
  validate(host::terminal::UI& ui, host::plugin::PluginContext& context, CommandServices& services)
      : ui_(ui), context_(context), services_(services) {}

  // Runs one invocation: prints the service's verdict (as text with the
  // problems' lines, as --json's document or as --format's report) and
  // returns (status 0), or ends the program with status 2 when --fail-on
  // says the verdict fails; or prints why no verdict could be had and ends
  // the program with status 1 (EndWith, failure.h).
  void Run(util::cli::Context& invocation);

 private:
  struct Clients;  // the validator of one run and what it sends with

  // The steps of Run in the order they run (validate.cpp says what each
  // decides); each gives the failure that ends the run, if any.
  FlowResult<int> Validate(const std::vector<std::string>& args, util::cli::Context& invocation);
  FlowResult<std::string> ReadLocation(const std::vector<std::string>& args) const;
  FlowResult<> ReadOptions(util::cli::Context& invocation);
  Clients Start(const std::string& openAPILocation);
  FlowResult<api::ValidationOutcome> Route(const std::string& openAPILocation,
                                           const Clients& clients);
  FlowResult<int> Report(const std::string& openAPILocation, const api::ValidationOutcome& verdict);
  // The problems of the service's last answer, located in what was sent.
  std::vector<Problem> Problems();
  // How the document `typed` went to the service, for the locator: `file`
  // names it in the problems' lines; `bundled` when it is a bundle of the
  // user's documents.
  void Sent(const std::string& typed, std::string file, bool bundled);

  host::terminal::UI& ui_;
  host::plugin::PluginContext& context_;
  CommandServices& services_;
  // The route the location took, and with --json the service's last
  // answer: both go into the document.
  ValidateRoute route_ = ValidateRoute::kApp;
  std::optional<host::http::Response> answer_;
  // The document sent as text, as the request carried it.
  std::optional<api::SentDocumentText> sentText_;
  // What the problems are located in: none for the URL and app routes.
  std::optional<openapi::SentDocument> sent_;
  // Where the values of a bundle came from, filled by the bundler, and the
  // root document's own text when it came from standard input or the local
  // machine (a file's is read again only for a problem that lies in it).
  std::shared_ptr<openapi::BundleOrigins> origins_ = std::make_shared<openapi::BundleOrigins>();
  std::string rootText_;
  // --format's report, and --fail-on's level: none, or "invalid" or
  // "warnings".
  std::optional<ReportFormat> format_;
  enum class FailOn { kNever, kInvalid, kWarnings } failOn_ = FailOn::kNever;
};

}  // namespace oxtel::plugin::commands

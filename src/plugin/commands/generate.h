// `cirrova sdk generate`: produces an SDK from an OpenAPI document.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cirrova/terminal/ui.h"
#include "host/plugin/plugin_context.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/api/sdk_generator.h"
#include "plugin/archive/unzip.h"
#include "plugin/commands/command_services.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/job_records.h"
#include "plugin/openapi/location.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class generate {
 public:
  // The platform flag names and the generator's platform identifiers.
  static std::map<std::string, std::string> PlatformTable();

  generate(host::terminal::UI& ui, host::plugin::PluginContext& context, CommandServices& services)
      : ui_(ui), context_(context), services_(services), platforms_(PlatformTable()) {}

  // Runs one invocation: submits the job (with --job, takes up the job of
  // that ID this machine submitted), waits for it (with --wait, as long as
  // it says), downloads the archive (and with --unzip extracts and deletes
  // it) and prints the result (status 0), or prints the failure and ends the
  // program with status 1 (EndWith, failure.h). Every submission is recorded
  // (job_records.h).
  void Run(util::cli::Context& invocation);

 private:
  struct Request;  // one invocation, read once
  struct Clients;  // the service clients of one run and what they send with

  // The steps of Run in the order they run (generate.cpp says what each
  // decides); each gives the failure that ends the run, if any.
  FlowResult<> Generate(util::cli::Context& invocation, const std::vector<std::string>& args);
  FlowResult<Request> ReadRequest(util::cli::Context& invocation,
                                  const std::vector<std::string>& args) const;
  FlowResult<models::SdkGenResponse> TakeUpRecordedJob(Request& request) const;
  FlowResult<> CheckDestination(const Request& request) const;
  Clients Start(const Request& request);
  FlowResult<models::SdkGenResponse> Submit(const Request& request, const Clients& clients);
  void RecordSubmission(const Request& request, const models::SdkGenResponse& job) const;
  FlowResult<> Wait(const Request& request, const models::SdkGenResponse& job,
                    const Clients& clients);
  FlowResult<std::string> Download(const Request& request, const models::SdkGenResponse& job,
                                   const Clients& clients);
  FlowResult<archive::UnzipChanges> Extract(const Request& request,
                                            const models::SdkGenResponse& job,
                                            const std::string& archive);
  void StopSpinner();
  void Report(const Request& request, const models::SdkGenResponse& job, const std::string& archive,
              const std::optional<archive::UnzipChanges>& unzipped);

  // Helpers of the steps.
  util::Result<models::SdkGenResponse> UploadFile(const Request& request, const std::string& path,
                                                  const Clients& clients);
  FlowResult<std::string> AppDocumentURL(const openapi::ClassifiedLocation& classified,
                                         const Clients& clients);
  std::optional<JobRecord> RecordedJob(std::string_view id) const;

  host::terminal::UI& ui_;
  host::plugin::PluginContext& context_;
  CommandServices& services_;
  std::map<std::string, std::string> platforms_;
};

}  // namespace oxtel::plugin::commands

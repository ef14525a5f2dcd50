// `cirrova sdk generate`: produces an SDK from an OpenAPI document.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/api/open_api_validator.h"
#include "plugin/api/sdk_generator.h"
#include "plugin/commands/command_services.h"
#include "plugin/commands/job_records.h"
#include "sdk/cirrova/terminal/ui.h"
#include "sdk/plugin/plugin_context.h"
#include "util/cli/app.h"

namespace oxtel::plugin::commands {

class generate {
 public:
  // The platform flag names and the generator's platform identifiers.
  static std::map<std::string, std::string> PlatformTable();

  generate(sdk::terminal::UI& ui, sdk::plugin::PluginContext& context, CommandServices& services)
      : ui_(ui), context_(context), services_(services), platforms_(PlatformTable()) {}

  // Runs one invocation: submits the job (with --job, takes up the job of
  // that ID this machine submitted), waits for it (with --wait, as long as
  // it says), downloads the archive (and with --unzip extracts and deletes
  // it) and prints the result (status 0), or prints the failure and ends the
  // program with status 1. Every submission is recorded (job_records.h).
  void Run(util::cli::Context& invocation);

 private:
  // Submits the job for the location, by its kind.
  util::Result<models::SdkGenResponse> Submit(
      const std::string& typedLocation, const std::string& sdkName, const std::string& platform,
      const std::string& cleanedToken, const std::string& cfURL, api::SDKGen& generator,
      const std::shared_ptr<api::OpenAPIValidator>& validator);
  // Uploads the document at `path`: bundled when it refers to other files,
  // byte for byte otherwise.
  util::Result<models::SdkGenResponse> UploadFile(const std::string& path,
                                                  const std::string& sdkName,
                                                  const std::string& platform,
                                                  const std::string& cleanedToken,
                                                  api::SDKGen& generator);
  // The record of job `id` this machine kept, when it names a plain file
  // name and a known platform.
  std::optional<JobRecord> RecordedJob(std::string_view id) const;
  // Blanks the spinner's suffix, stops it, then fails.
  [[noreturn]] void StopAndFail(const std::string& message);

  sdk::terminal::UI& ui_;
  sdk::plugin::PluginContext& context_;
  CommandServices& services_;
  std::map<std::string, std::string> platforms_;
};

}  // namespace oxtel::plugin::commands

#include "plugin/commands/generate.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "plugin/api/cloud_foundry.h"
#include "plugin/archive/unzip.h"
#include "plugin/commands/app_document.h"
#include "plugin/commands/command_metadata.h"
#include "plugin/commands/endpoints.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/job_records.h"
#include "plugin/commands/json_output.h"
#include "plugin/commands/session.h"
#include "plugin/i18n/i18n.h"
#include "plugin/openapi/bundle.h"
#include "plugin/openapi/location.h"
#include "plugin/openapi/standard_input.h"
#include "sdk/cirrova/terminal/color.h"
#include "util/strings.h"

namespace oxtel::plugin::commands {
namespace {

using api::WaitPlan;
using i18n::T;
using sdk::terminal::ColorizeBold;
using sdk::terminal::kBlue;

// The platform flags in the order they are tested; the first one set wins.
constexpr std::string_view kPlatformFlags[] = {"ios", "android", "swift"};

// The SDK name names the archive and its extraction in the output
// directory: it must be one file name there, never a path.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// "12.4 MB": a byte count in decimal units with one digit after the point.
std::string ByteCount(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// Shows the download's progress after `message` on the line of `spinner`
// (which must outlive the download) once the body starts arriving; the
// suffix changes only when the shown text does.
api::DownloadProgress SpinnerProgress(sdk::terminal::Spinner& spinner, const std::string& message) {
  auto shown = std::make_shared<std::string>();
  return [&spinner, message, shown](std::uint64_t received, std::uint64_t total) {
    if (received == 0 && total == 0) return;
    std::string progress = ByteCount(received);
    if (total > 0) progress += " / " + ByteCount(total);
    if (progress == *shown) return;
    *shown = progress;
    spinner.SetSuffix(message + " " + progress);
  };
}

// The --wait value: a whole number of seconds, minutes or hours ("90s",
// "10m", "1h"), more than none and at most a day; nothing for any other text.
std::optional<std::chrono::nanoseconds> ParseWait(std::string_view text) {
  constexpr std::uint64_t kLongest = 24 * 3600;
  if (text.size() < 2 || text.size() > 10) return std::nullopt;
  std::uint64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size() || count == 0 ||
      count > kLongest / unit) {
    return std::nullopt;
  }
  return std::chrono::seconds(count * unit);
}

// `word` as one word of a POSIX shell: as it is when it holds nothing a
// shell would read otherwise, else in single quotes.
std::string ShellWord(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._/:@%+=,-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  return "'" + util::ReplaceAll(word, "'", "'\\''") + "'";
}

// The command that takes the wait for job `id` up again, with the flags of
// this run that shape the result.
std::string ResumeCommand(std::string_view id, std::string_view sdkName, bool unzip,
                          std::string_view directory) {
  std::string command =
      "cirrova " + NAMESPACE.Name + " generate --job " + ShellWord(id) + " " + ShellWord(sdkName);
  if (unzip) command += " --unzip";
  if (!directory.empty()) command += " --output " + ShellWord(directory);
  return command;
}

}  // namespace

std::optional<JobRecord> generate::RecordedJob(std::string_view id) const {
  if (services_.tmpDir.empty()) return std::nullopt;
  auto record = FindJob(JobRecordsPath(services_.tmpDir), id, std::chrono::system_clock::now());
  // A record changed by hand must not place the archive elsewhere, nor name
  // a platform the service does not know.
  if (!record || !IsPlainFileName(record->Name)) return std::nullopt;
  for (const auto& [flag, identifier] : platforms_) {
    if (identifier == record->Platform) return record;
  }
  return std::nullopt;
}

std::map<std::string, std::string> generate::PlatformTable() {
  return {{"ios", "ios_swift"}, {"swift", "server_swift"}, {"android", "android"}};
}

void generate::Run(util::cli::Context& invocation) {
  const std::optional<std::vector<std::string>> begun =
      beginCommand(invocation, ui_, invocation.command().Name);
  if (!begun) return;
  const std::vector<std::string>& args = *begun;
  // With --job the one argument is the SDK name (by default the recorded one).
  const bool resuming = invocation.IsSet("job");
  // A bad SDK name stops the run before anything is sent.
  std::string sdkName;
  if (!args.empty()) {
    sdkName = resuming || args.size() >= 2 ? args[resuming ? 0 : 1]
                                           : openapi::convertLocationToName(args[0]);
  }
  if (!args.empty() && !IsPlainFileName(sdkName)) {
    Fail(ui_,
         T("The SDK name {{.Name}} is not allowed: use a file name other than \".\" and \"..\", "
           "without \"/\", \"\\\" or NUL characters",
           {{"Name", util::Quote(sdkName)}}));
  }
  if (auto loggedIn = requireLoggedIn(context_); !loggedIn) Fail(ui_, loggedIn.error());
  WaitPlan wait;
  if (invocation.IsSet("wait")) {
    wait.limit = ParseWait(invocation.String("wait"));
    if (!wait.limit) {
      failWithUsage(invocation, ui_,
                    {T("The wait must be a whole number of seconds, minutes or hours, such as 90s, "
                       "10m or 1h, of at most 24h")});
    }
  }
  const std::string jobID = invocation.String("job");
  if (resuming) {
    if (!IsValidJobID(jobID)) {
      failWithUsage(invocation, ui_,
                    {T("The job ID must be letters, digits, '.', '_', ':' and '-', starting with a "
                       "letter or digit")});
    }
    if (args.size() > 1) {
      failWithUsage(invocation, ui_, {T("With --job, the only argument is the SDK name")});
    }
  } else {
    if (args.empty()) failWithUsage(invocation, ui_, {noDocumentLocationMessage()});
    // A document piped in has no file name to take the SDK's name from.
    if (args[0] == openapi::kStandardInputLocation && args.size() < 2) {
      failWithUsage(invocation, ui_,
                    {T("The SDK name must follow \"-\" when the OpenAPI definition is read from "
                       "standard input")});
    }
  }

  std::string platform;
  std::optional<JobRecord> record;
  if (resuming) {
    // Only a submission's answer names the download: a job of no record here
    // cannot be fetched.
    record = RecordedJob(jobID);
    if (!record) {
      Fail(ui_, T("There is no record of the job {{.Job}} on this machine: only a job submitted "
                  "from here in the last 7 days can be resumed with --job",
                  {{"Job", ColorizeBold(jobID, kBlue)}}));
    }
    platform = record->Platform;
    if (sdkName.empty()) sdkName = record->Name;
  } else {
    for (const std::string_view flag : kPlatformFlags) {
      if (invocation.Bool(flag)) {
        platform = platforms_.at(std::string(flag));
        break;
      }
    }
    if (platform.empty()) failWithUsage(invocation, ui_, {T("No platform flag provided")});
  }
  std::string directory = invocation.String("output");
  // The round trip to the service is long: a directory that cannot take the
  // archive is found before it starts.
  if (auto saveable = api::checkSdkDirectory(api::getSdkFilename(directory, sdkName, platform));
      !saveable) {
    Fail(ui_, saveable.error());
  }

  const std::string generating =
      " " + T("Generating the '{{.Name}}' SDK for the {{.Platform}} platform.",
              {{"Name", ColorizeBold(sdkName, kBlue)}, {"Platform", platform}});
  services_.uiSpinner.SetColor("green");
  services_.uiSpinner.SetPrefix(" ");
  services_.uiSpinner.SetSuffix(generating);
  services_.uiSpinner.Start();

  const std::string serviceURL = getSDKGenServiceAPIEndpoint(context_.APIEndpoint());
  auto generator =
      api::NewSDKGen(serviceURL, services_.transport, services_.sleep,
                     services_.terminal ? SpinnerProgress(services_.uiSpinner, generating)
                                        : api::DownloadProgress{});
  const std::string cleanedToken = formatBearerTokenForSDKGen(context_.AccessToken());
  const std::string cfURL = getCloudFoundryAPIEndpoint(context_.APIEndpoint());
  auto validator = api::NewOpenAPIValidator(serviceURL, services_.transport);

  util::Result<models::SdkGenResponse> job = models::SdkGenResponse{};
  if (resuming) {
    job->Job.ID = record->ID;
    job->Job.URL = record->URL;
  } else {
    job = Submit(args[0], sdkName, platform, cleanedToken, cfURL, *generator, validator);
    if (!job) StopAndFail(job.error());
    // Kept so that a wait cut short can be taken up again; without the
    // record the run goes on all the same.
    if (!services_.tmpDir.empty()) {
      const auto now = std::chrono::system_clock::now();
      const std::int64_t submitted =
          std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
      (void)RecordJob(JobRecordsPath(services_.tmpDir),
                      {job->Job.ID, job->Job.URL, sdkName, platform, submitted}, now);
    }
  }

  wait.resumeCommand =
      ResumeCommand(job->Job.ID, sdkName, invocation.Bool("unzip"), invocation.String("output"));
  wait.onNote = [&spinner = services_.uiSpinner](const std::string& note) {
    spinner.SetNote(note);
  };
  generator->SetWaitPlan(std::move(wait));
  if (auto finished = generator->WaitForSDKJobToFinish(job->Job.ID, cleanedToken); !finished) {
    StopAndFail(finished.error());
  }

  auto filename = generator->DownloadSDK(*job, directory, sdkName, platform, cleanedToken);
  if (!filename) StopAndFail(filename.error());

  if (!invocation.Bool("unzip")) {
    services_.uiSpinner.SetSuffix(" ");
    spinnerSlowStop(services_.uiSpinner);
    if (services_.json) {
      WriteJsonDocument(*services_.json,
                        GenerateDocument(sdkName, platform, job->Job.ID, *filename, std::nullopt));
      return;
    }
    ui_.Say(
        T("The '{{.Name}}' SDK has been successfully generated and placed into {{.Filename}}",
          {{"Name", ColorizeBold(sdkName, kBlue)}, {"Filename", ColorizeBold(*filename, kBlue)}}));
    ui_.Ok();
    return;
  }

  if (directory.empty()) directory = ".";
  services_.uiSpinner.SetSuffix(
      " " + T("Unzipping the SDK into {{.FILE}}", {{"FILE", ColorizeBold(directory, kBlue)}}));
  const auto extracted = archive::unzip(
      *filename, directory,
      {.platform = platform, .job_id = job->Job.ID, .force = invocation.Bool("force")});
  services_.uiSpinner.SetSuffix(" ");
  spinnerSlowStop(services_.uiSpinner);
  if (!extracted) {
    Fail(ui_, T("The SDK was successfully generated, but there was an error unzipping the archived "
                "file: {{.Error}}",
                {{"Error", util::SafeText(extracted.error())}}));
  }
  // The archive has served its purpose once unpacked.
  std::error_code ignored;
  std::filesystem::remove(*filename, ignored);
  if (services_.json) {
    std::optional<GenerateChanges> changes;
    if (extracted->earlier) {
      changes = GenerateChanges{extracted->added, extracted->changed, extracted->removed};
    }
    WriteJsonDocument(*services_.json, GenerateDocument(sdkName, platform, job->Job.ID, *filename,
                                                        directory, changes));
    return;
  }
  if (directory == ".") {
    ui_.Say(T("The '{{.Name}}' SDK has been successfully unzipped into the current directory.",
              {{"Name", ColorizeBold(sdkName, kBlue)}}));
  } else {
    ui_.Say(
        T("The '{{.Name}}' SDK has been successfully unzipped into `{{.TARGET}}`",
          {{"Name", ColorizeBold(sdkName, kBlue)}, {"TARGET", ColorizeBold(directory, kBlue)}}));
  }
  if (extracted->earlier && services_.terminal) {
    ui_.Say(
        T("{{.ADDED}} files added, {{.CHANGED}} changed, {{.REMOVED}} removed since the last "
          "generation",
          {{"ADDED", std::to_string(extracted->added.size())},
           {"CHANGED", std::to_string(extracted->changed.size())},
           {"REMOVED", std::to_string(extracted->removed.size())}}));
  }
  ui_.Ok();
}

util::Result<models::SdkGenResponse> generate::Submit(
    const std::string& typedLocation, const std::string& sdkName, const std::string& platform,
    const std::string& cleanedToken, const std::string& cfURL, api::SDKGen& generator,
    const std::shared_ptr<api::OpenAPIValidator>& validator) {
  if (typedLocation == openapi::kStandardInputLocation) {
    auto spec = openapi::pipedDocumentToSend(services_.in);
    if (!spec) return util::Fail(spec.error());
    return generator.GenerateSDKFromLocalData(sdkName, std::move(spec->document), platform,
                                              spec->contentType, cleanedToken);
  }
  // An existing file is uploaded under the name the user typed: it is
  // recognised before the name would get the ".\" prefix.
  const auto classified = openapi::ClassifyLocation(
      typedLocation, {.clean_bare_names = true, .https_text_is_url = true});
  if (!classified) return util::Fail(classified.error());
  const std::string& openAPILocation = classified->location;
  switch (classified->kind) {
    case openapi::LocationKind::kFile:
      return UploadFile(openAPILocation, sdkName, platform, cleanedToken, generator);
    case openapi::LocationKind::kURL:
      return generator.GenerateSDKFromOpenAPIURL(sdkName, openAPILocation, platform, cleanedToken);
    case openapi::LocationKind::kLocalMachine: {
      auto spec = openapi::localDocumentToSend(openAPILocation, *services_.transport);
      if (!spec) return util::Fail(spec.error());
      return generator.GenerateSDKFromLocalData(sdkName, std::move(spec->document), platform,
                                                spec->contentType, cleanedToken);
    }
    case openapi::LocationKind::kAppName:
    case openapi::LocationKind::kMissingDocument:
      break;
  }
  const std::string spaceGUID = context_.CurrentSpace().GUID;
  auto cloudFoundry = api::NewCloudFoundryAPI(cfURL, validator, services_.transport);
  auto document = cloudFoundry->GetAppsOpenAPIURL(openAPILocation, spaceGUID, cleanedToken);
  if (!document) Fail(ui_, document.error());
  if (const auto* found = std::get_if<api::AppDocumentURL>(&*document)) {
    return generator.GenerateSDKFromOpenAPIURL(sdkName, found->url, platform, cleanedToken);
  }
  // A document name that is neither a file nor an app.
  if (classified->kind == openapi::LocationKind::kMissingDocument &&
      std::holds_alternative<api::AppNotInSpace>(*document)) {
    Fail(ui_, T("There is no file named '{{.Name}}', and no app of that name in this space",
                {{"Name", util::SafeText(openAPILocation)}}));
  }
  Fail(ui_, appDocumentProblem(openAPILocation, *document));
}

util::Result<models::SdkGenResponse> generate::UploadFile(const std::string& path,
                                                          const std::string& sdkName,
                                                          const std::string& platform,
                                                          const std::string& cleanedToken,
                                                          api::SDKGen& generator) {
  // A document split over files goes as one bundle; anything else as it is.
  auto bundled = openapi::bundleFile(path);
  if (!bundled) return util::Fail(bundled.error());
  if (*bundled) {
    return generator.GenerateSDKFromOpenAPIText(sdkName, path, std::move(**bundled), platform,
                                                cleanedToken);
  }
  return generator.GenerateSDKFromOpenAPIFile(sdkName, path, platform, cleanedToken);
}

void generate::StopAndFail(const std::string& message) {
  services_.uiSpinner.SetSuffix(" ");
  spinnerSlowStop(services_.uiSpinner);
  Fail(ui_, message);
}

}  // namespace oxtel::plugin::commands

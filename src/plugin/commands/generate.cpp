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

#include "host/cirrova/terminal/color.h"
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
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::commands {
namespace {

using api::WaitPlan;
using host::terminal::ColorizeBold;
using host::terminal::kBlue;
using i18n::T;

// The platform flags in the order they are tested; the first one set wins.
constexpr std::string_view kPlatformFlags[] = {"ios", "android", "swift"};

// What the spinner does before a failure is reported.
constexpr Failure::SpinnerAtReport kSpinnerAsItIs = Failure::SpinnerAtReport::kAsItIs;
constexpr Failure::SpinnerAtReport kStopSpinner = Failure::SpinnerAtReport::kStop;

// The SDK name names the archive and its extraction in the output
// directory: it must be one file name there, never a path.
bool IsPlainFileName(std::string_view name) {
  // The explicit length 3 keeps the NUL in the search set; without it the view would end there and
  // a name containing NUL would pass. "petstore.v1" is accepted, "../petstore" is not.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// "12.4 MB": a byte count in decimal units with one digit after the point.
std::string ByteCount(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // The limit is 999.95 rather than 1000 because "%.1f" would round such a value up to "1000.0".
  // So 999949 bytes give "999.9 kB" and 999950 give "1.0 MB". The second test keeps the index
  // inside kUnits, so larger sizes stay in TB.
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
api::DownloadProgress SpinnerProgress(host::terminal::Spinner& spinner,
                                      const std::string& message) {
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

// One invocation as read from its arguments and flags.
struct generate::Request {
  // The document location as typed; empty with --job.
  std::string location;
  // With --job, the job taken up; empty otherwise.
  std::string jobID;
  // With --job either may come from the job's record.
  std::string sdkName;
  std::string platform;
  // --output as given; "" for the current directory.
  std::string directory;
  bool unzip = false;
  bool force = false;
  // The result goes out as a JSON document, on the services' json stream.
  bool json = false;
  // How long to wait (--wait); the resume command and the spinner's note
  // are added once the job is known.
  WaitPlan wait;

  bool Resuming() const { return !jobID.empty(); }
  // Where --unzip extracts to.
  std::string UnzipDirectory() const { return directory.empty() ? "." : directory; }
};

struct generate::Clients {
  // The progress message the spinner shows, which the download extends.
  std::string generating;
  std::shared_ptr<api::SDKGen> generator;
  std::string cleanedToken;
  std::string cfURL;
  std::shared_ptr<api::OpenAPIValidator> validator;
};

// Each name in kPlatformFlags needs an entry here, because Run looks it up with at(), which throws
// for a missing key. For example, "ios" becomes "ios_swift".
std::map<std::string, std::string> generate::PlatformTable() {
  return {{"ios", "ios_swift"}, {"swift", "server_swift"}, {"android", "android"}};
}

// The one place a failure of the steps is reported.
void generate::Run(util::cli::Context& invocation) {
  const std::optional<std::vector<std::string>> args =
      beginCommand(invocation, ui_, invocation.command().Name);
  if (!args) return;
  if (FlowResult<> generated = Generate(invocation, *args); !generated) {
    EndWith(generated.error(), invocation, ui_, services_.uiSpinner);
  }
}

// The steps of one run in order; the first failure ends it.
FlowResult<> generate::Generate(util::cli::Context& invocation,
                                const std::vector<std::string>& args) {
  OXTEL_TRY_ASSIGN(Request request, ReadRequest(invocation, args));
  std::optional<models::SdkGenResponse> job;
  if (request.Resuming()) {
    OXTEL_TRY_ASSIGN(models::SdkGenResponse recorded, TakeUpRecordedJob(request));
    job = std::move(recorded);
  }
  OXTEL_TRY(CheckDestination(request));
  const Clients clients = Start(request);
  if (!job) {
    OXTEL_TRY_ASSIGN(models::SdkGenResponse submitted, Submit(request, clients));
    job = std::move(submitted);
    RecordSubmission(request, *job);
  }
  OXTEL_TRY(Wait(request, *job, clients));
  OXTEL_TRY_ASSIGN(std::string archive, Download(request, *job, clients));
  std::optional<archive::UnzipChanges> unzipped;
  if (request.unzip) {
    OXTEL_TRY_ASSIGN(archive::UnzipChanges extracted, Extract(request, *job, archive));
    unzipped = std::move(extracted);
  }
  StopSpinner();
  Report(request, *job, archive, unzipped);
  return {};
}

// Reads the invocation: a bad SDK name, no login, then any usage failure ends it.
FlowResult<generate::Request> generate::ReadRequest(util::cli::Context& invocation,
                                                    const std::vector<std::string>& args) const {
  Request request;
  // With --job the one argument is the SDK name (by default the recorded one).
  const bool resuming = invocation.IsSet("job");
  if (!args.empty()) {
    request.sdkName = resuming || args.size() >= 2 ? args[resuming ? 0 : 1]
                                                   : openapi::convertLocationToName(args[0]);
    if (!IsPlainFileName(request.sdkName)) {
      return Failed(
          T("The SDK name {{.Name}} is not allowed: use a file name other than \".\" and \"..\", "
            "without \"/\", \"\\\" or NUL characters",
            {{"Name", util::Quote(request.sdkName)}}));
    }
  }
  if (auto loggedIn = requireLoggedIn(context_); !loggedIn) return Failed(loggedIn.error().message);
  if (invocation.IsSet("wait")) {
    request.wait.limit = ParseWait(invocation.String("wait"));
    if (!request.wait.limit) {
      return UsageFailure(
          T("The wait must be a whole number of seconds, minutes or hours, such as 90s, 10m or "
            "1h, of at most 24h"));
    }
  }
  if (resuming) {
    request.jobID = invocation.String("job");
    if (!IsValidJobID(request.jobID)) {
      return UsageFailure(
          T("The job ID must be letters, digits, '.', '_', ':' and '-', starting with a letter or "
            "digit"));
    }
    if (args.size() > 1) return UsageFailure(T("With --job, the only argument is the SDK name"));
  } else {
    if (args.empty()) return UsageFailure(noDocumentLocationMessage());
    // A document piped in has no file name to take the SDK's name from.
    if (args[0] == openapi::kStandardInputLocation && args.size() < 2) {
      return UsageFailure(
          T("The SDK name must follow \"-\" when the OpenAPI definition is read from standard "
            "input"));
    }
    request.location = args[0];
    for (const std::string_view flag : kPlatformFlags) {
      if (invocation.Bool(flag)) {
        request.platform = platforms_.at(std::string(flag));
        break;
      }
    }
    if (request.platform.empty()) return UsageFailure(T("No platform flag provided"));
  }
  request.directory = invocation.String("output");
  request.unzip = invocation.Bool("unzip");
  request.force = invocation.Bool("force");
  request.json = services_.json != nullptr;
  return request;
}

// With --job: the job recorded here, its platform and (by default) its SDK name.
FlowResult<models::SdkGenResponse> generate::TakeUpRecordedJob(Request& request) const {
  // Only a submission's answer names the download: a job of no record here
  // cannot be fetched.
  const std::optional<JobRecord> record = RecordedJob(request.jobID);
  if (!record) {
    return Failed(
        T("There is no record of the job {{.Job}} on this machine: only a job submitted "
          "from here in the last 7 days can be resumed with --job",
          {{"Job", ColorizeBold(request.jobID, kBlue)}}));
  }
  request.platform = record->Platform;
  if (request.sdkName.empty()) request.sdkName = record->Name;
  models::SdkGenResponse job;
  job.Job.ID = record->ID;
  job.Job.URL = record->URL;
  return job;
}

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

// Whether the output directory can take the archive, before the long round trip.
FlowResult<> generate::CheckDestination(const Request& request) const {
  return ToFlow(api::checkSdkDirectory(
                    api::getSdkFilename(request.directory, request.sdkName, request.platform)),
                kSpinnerAsItIs);
}

// Starts the spinner and makes the run's clients on the session's endpoints.
generate::Clients generate::Start(const Request& request) {
  Clients clients;
  clients.generating =
      " " + T("Generating the '{{.Name}}' SDK for the {{.Platform}} platform.",
              {{"Name", ColorizeBold(request.sdkName, kBlue)}, {"Platform", request.platform}});
  services_.uiSpinner.SetColor("green");
  services_.uiSpinner.SetPrefix(" ");
  services_.uiSpinner.SetSuffix(clients.generating);
  services_.uiSpinner.Start();

  const std::string serviceURL = getSDKGenServiceAPIEndpoint(context_.APIEndpoint());
  clients.generator =
      api::NewSDKGen(serviceURL, services_.transport, services_.sleep,
                     services_.terminal ? SpinnerProgress(services_.uiSpinner, clients.generating)
                                        : api::DownloadProgress{});
  clients.cleanedToken = formatBearerTokenForSDKGen(context_.AccessToken());
  clients.cfURL = getCloudFoundryAPIEndpoint(context_.APIEndpoint());
  clients.validator = api::NewOpenAPIValidator(serviceURL, services_.transport);
  return clients;
}

// Submits the job by the location's kind; only an app's lookup leaves the spinner on.
FlowResult<models::SdkGenResponse> generate::Submit(const Request& request,
                                                    const Clients& clients) {
  api::SDKGen& generator = *clients.generator;
  if (request.location == openapi::kStandardInputLocation) {
    auto spec = openapi::pipedDocumentToSend(services_.in);
    if (!spec) return FailedStoppingSpinner(spec.error().message);
    return ToFlow(generator.GenerateSDKFromLocalData(request.sdkName, std::move(spec->document),
                                                     request.platform, spec->contentType,
                                                     clients.cleanedToken),
                  kStopSpinner);
  }
  // An existing file is uploaded under the name the user typed: it is
  // recognised before the name would get the ".\" prefix.
  const auto classified = openapi::ClassifyLocation(
      request.location, {.clean_bare_names = true, .https_text_is_url = true});
  if (!classified) return FailedStoppingSpinner(classified.error().message);
  const std::string& openAPILocation = classified->location;
  switch (classified->kind) {
    case openapi::LocationKind::kFile:
      return ToFlow(UploadFile(request, openAPILocation, clients), kStopSpinner);
    case openapi::LocationKind::kURL:
      return ToFlow(generator.GenerateSDKFromOpenAPIURL(request.sdkName, openAPILocation,
                                                        request.platform, clients.cleanedToken),
                    kStopSpinner);
    case openapi::LocationKind::kLocalMachine: {
      auto spec = openapi::localDocumentToSend(openAPILocation, *services_.transport);
      if (!spec) return FailedStoppingSpinner(spec.error().message);
      return ToFlow(generator.GenerateSDKFromLocalData(request.sdkName, std::move(spec->document),
                                                       request.platform, spec->contentType,
                                                       clients.cleanedToken),
                    kStopSpinner);
    }
    case openapi::LocationKind::kAppName:
    case openapi::LocationKind::kMissingDocument:
      break;
  }
  OXTEL_TRY_ASSIGN(std::string url, AppDocumentURL(*classified, clients));
  return ToFlow(generator.GenerateSDKFromOpenAPIURL(request.sdkName, url, request.platform,
                                                    clients.cleanedToken),
                kStopSpinner);
}

util::Result<models::SdkGenResponse> generate::UploadFile(const Request& request,
                                                          const std::string& path,
                                                          const Clients& clients) {
  // A document split over files goes as one bundle; anything else as it is.
  OXTEL_TRY_ASSIGN(auto bundled, openapi::bundleFile(path));
  if (bundled) {
    return clients.generator->GenerateSDKFromOpenAPIText(request.sdkName, path, std::move(*bundled),
                                                         request.platform, clients.cleanedToken);
  }
  return clients.generator->GenerateSDKFromOpenAPIFile(request.sdkName, path, request.platform,
                                                       clients.cleanedToken);
}

// The document URL of the app of that name in the current space.
FlowResult<std::string> generate::AppDocumentURL(const openapi::ClassifiedLocation& classified,
                                                 const Clients& clients) {
  const std::string& appName = classified.location;
  const std::string spaceGUID = context_.CurrentSpace().GUID;
  auto cloudFoundry =
      api::NewCloudFoundryAPI(clients.cfURL, clients.validator, services_.transport);
  auto document = cloudFoundry->GetAppsOpenAPIURL(appName, spaceGUID, clients.cleanedToken);
  if (!document) return Failed(document.error().message);
  if (const auto* found = std::get_if<api::AppDocumentURL>(&*document)) return found->url;
  // A document name that is neither a file nor an app.
  if (classified.kind == openapi::LocationKind::kMissingDocument &&
      std::holds_alternative<api::AppNotInSpace>(*document)) {
    return Failed(T("There is no file named '{{.Name}}', and no app of that name in this space",
                    {{"Name", util::SafeText(appName)}}));
  }
  return Failed(appDocumentProblem(appName, *document));
}

// Records the submission for --job; without the record the run goes on all the same.
void generate::RecordSubmission(const Request& request, const models::SdkGenResponse& job) const {
  if (services_.tmpDir.empty()) return;
  const auto now = std::chrono::system_clock::now();
  const std::int64_t submitted =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  (void)RecordJob(JobRecordsPath(services_.tmpDir),
                  {job.Job.ID, job.Job.URL, request.sdkName, request.platform, submitted}, now);
}

// Waits for the job as the plan paces it; a wait cut short names the --job command.
FlowResult<> generate::Wait(const Request& request, const models::SdkGenResponse& job,
                            const Clients& clients) {
  WaitPlan wait = request.wait;
  wait.resumeCommand = ResumeCommand(job.Job.ID, request.sdkName, request.unzip, request.directory);
  wait.onNote = [&spinner = services_.uiSpinner](const std::string& note) {
    spinner.SetNote(note);
  };
  clients.generator->SetWaitPlan(std::move(wait));
  return ToFlow(clients.generator->WaitForSDKJobToFinish(job.Job.ID, clients.cleanedToken),
                kStopSpinner);
}

// Downloads the finished job's archive into the output directory; gives its path.
FlowResult<std::string> generate::Download(const Request& request,
                                           const models::SdkGenResponse& job,
                                           const Clients& clients) {
  return ToFlow(clients.generator->DownloadSDK(job, request.directory, request.sdkName,
                                               request.platform, clients.cleanedToken),
                kStopSpinner);
}

// With --unzip: extracts the archive, then deletes it; a failure keeps it.
FlowResult<archive::UnzipChanges> generate::Extract(const Request& request,
                                                    const models::SdkGenResponse& job,
                                                    const std::string& archive) {
  const std::string directory = request.UnzipDirectory();
  services_.uiSpinner.SetSuffix(
      " " + T("Unzipping the SDK into {{.FILE}}", {{"FILE", ColorizeBold(directory, kBlue)}}));
  auto extracted =
      archive::unzip(archive, directory,
                     {.platform = request.platform, .job_id = job.Job.ID, .force = request.force});
  if (!extracted) {
    return FailedStoppingSpinner(
        T("The SDK was successfully generated, but there was an error unzipping the archived "
          "file: {{.Error}}",
          {{"Error", util::SafeText(extracted.error().message)}}));
  }
  std::error_code ignored;
  std::filesystem::remove(util::Utf8Path(archive), ignored);
  return std::move(*extracted);
}

// Blanks the spinner's suffix and stops it before the result is printed.
void generate::StopSpinner() {
  services_.uiSpinner.SetSuffix(" ");
  spinnerSlowStop(services_.uiSpinner);
}

// Prints the result: the JSON document, or where the SDK went (and what changed) and OK.
void generate::Report(const Request& request, const models::SdkGenResponse& job,
                      const std::string& archive,
                      const std::optional<archive::UnzipChanges>& unzipped) {
  const std::string name = ColorizeBold(request.sdkName, kBlue);
  const std::string directory = request.UnzipDirectory();
  if (request.json) {
    std::optional<GenerateChanges> changes;
    if (unzipped && unzipped->earlier) {
      changes = GenerateChanges{unzipped->added, unzipped->changed, unzipped->removed};
    }
    WriteJsonDocument(
        *services_.json,
        GenerateDocument(request.sdkName, request.platform, job.Job.ID, archive,
                         unzipped ? std::optional<std::string>(directory) : std::nullopt, changes));
    return;
  }
  if (!unzipped) {
    ui_.Say(T("The '{{.Name}}' SDK has been successfully generated and placed into {{.Filename}}",
              {{"Name", name}, {"Filename", ColorizeBold(archive, kBlue)}}));
  } else if (directory == ".") {
    ui_.Say(T("The '{{.Name}}' SDK has been successfully unzipped into the current directory.",
              {{"Name", name}}));
  } else {
    ui_.Say(T("The '{{.Name}}' SDK has been successfully unzipped into `{{.TARGET}}`",
              {{"Name", name}, {"TARGET", ColorizeBold(directory, kBlue)}}));
  }
  if (unzipped && unzipped->earlier && services_.terminal) {
    ui_.Say(
        T("{{.ADDED}} files added, {{.CHANGED}} changed, {{.REMOVED}} removed since the last "
          "generation",
          {{"ADDED", std::to_string(unzipped->added.size())},
           {"CHANGED", std::to_string(unzipped->changed.size())},
           {"REMOVED", std::to_string(unzipped->removed.size())}}));
  }
  ui_.Ok();
}

}  // namespace oxtel::plugin::commands

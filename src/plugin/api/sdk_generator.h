// The SDK generator client: submits a generation job for an OpenAPI document
// (a URL the service fetches itself, an uploaded file, or text the plugin
// fetched from the user's own machine), waits for the job by polling its
// status, and downloads the generated zip archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/http/transport.h"
#include "plugin/models/sdk_generator.h"
#include "util/result.h"
#include "util/sleeper.h"

namespace oxtel::plugin::api {

// How a wait for a job goes on while the job is unfinished.
struct WaitPlan {
  // How long the wait may last in all: polls follow one pause apart for the
  // first 40 s, then at least 10 s apart, while the pauses taken and the time
  // the polls took stay within it. Unset: 20 polls, one pause apart.
  std::optional<std::chrono::nanoseconds> limit{};
  // The command that takes the wait up again, shown in the failure of a wait
  // that ends before the job does.
  std::string resumeCommand{};
  // Told a note for the user before the pause after a poll without an answer,
  // and "" once a poll is answered again. May be empty.
  std::function<void(const std::string& note)> onNote{};
  // The clock the polls are timed by; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

// Every failure is one error whose text is the finished, translated and
// partly coloured message for the user; text the service sent is made safe
// for a terminal first. `token` is the whole Authorization value and never
// appears in a message. Calls block the caller's thread, pauses included.
class SDKGen {
 public:
  virtual ~SDKGen() = default;

  // GETs the "url" of the submission's job and saves the archive as
  // getSdkFilename(directory, name, platform) with mode 0644, returning that
  // path. `directory` must exist. The body goes to a temporary file beside
  // the target, which replaces the target only when the whole body of a 200
  // answer arrived and starts like a zip archive: a failed or interrupted
  // download leaves no partial file and an existing archive of that name as
  // it was. An archive of more than 4 GiB is refused (one announced as
  // longer before anything is written). The Authorization header goes along
  // only to the service's own origin. A 409 (job not ready) is asked again
  // after a pause, at most 20 times in all.
  virtual util::Result<std::string> DownloadSDK(const models::SdkGenResponse& sdkResponse,
                                                std::string_view directory, std::string_view name,
                                                std::string_view platform,
                                                std::string_view token) = 0;
  // POSTs `rawSpec` unchanged, labelled `contentType`, to
  // /sdkgen/api/generator/<name>/<platform>.
  virtual util::Result<models::SdkGenResponse> GenerateSDKFromLocalData(
      std::string_view name, std::string rawSpec, std::string_view platform,
      std::string_view contentType, std::string_view token) = 0;
  // Reads `openAPIFilePath` and uploads it as the form file "file" (named by
  // the path as given) to /sdkgen/api/generator/upload/<platform>?name=<name>.
  // A file that cannot be read fails before anything is sent.
  virtual util::Result<models::SdkGenResponse> GenerateSDKFromOpenAPIFile(
      std::string_view name, std::string_view openAPIFilePath, std::string_view platform,
      std::string_view token) = 0;
  // Uploads `content` exactly as GenerateSDKFromOpenAPIFile uploads the file
  // at `openAPIFilePath` (same name, form field and content type), without
  // reading the file: for a document the caller rewrote, such as a bundle.
  virtual util::Result<models::SdkGenResponse> GenerateSDKFromOpenAPIText(
      std::string_view name, std::string_view openAPIFilePath, std::string content,
      std::string_view platform, std::string_view token) = 0;
  // POSTs the job descriptor {"name", "options": {}, "swaggerUrl"} as JSON to
  // /sdkgen/api/generator/<platform>.
  virtual util::Result<models::SdkGenResponse> GenerateSDKFromOpenAPIURL(
      std::string_view name, std::string_view openAPIURL, std::string_view platform,
      std::string_view token) = 0;
  // The pause between polls is numberOfSeconds × units (2 × 1 s at first).
  virtual void SetTimeout(std::int32_t numberOfSeconds) = 0;
  virtual void SetTimeoutUnits(std::chrono::nanoseconds units) = 0;
  // How the next waits are paced and how they end when the job has not.
  virtual void SetWaitPlan(WaitPlan plan) = 0;
  // Polls /sdkgen/api/generator/<jobID>/status until the job has finished
  // (success) or failed (its error). Between polls it pauses as the wait
  // plan says; an answer that finds the job waiting or running, an
  // unexpected status code or an unknown job status asks for another poll.
  // Polls are sent again by the transport's retry layer; one that still gets
  // no answer counts as unanswered, and the third unanswered poll in a row
  // ends the wait with the cause and the plan's resume command. So does a
  // wait whose polls or time are spent while the job is unfinished: success
  // always means the last answer said FINISHED. One status record serves
  // every poll, so a member an answer lacks keeps the value of an earlier
  // answer; cookies the service sets go with the later polls.
  virtual util::Status WaitForSDKJobToFinish(std::string_view jobID, std::string_view token) = 0;
};

// Called while an archive downloads with the bytes received so far and the
// expected total (0 when unknown).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// A client of the service at `apiURL` (no trailing slash) that sends through
// `transport`, pauses through `sleep` and reports download progress to
// `progress` when set. Values put into request paths are percent-encoded as
// single path segments.
std::shared_ptr<SDKGen> NewSDKGen(std::string apiURL,
                                  std::shared_ptr<host::http::Transport> transport,
                                  util::Sleeper sleep, DownloadProgress progress = {});

// The message for a submission the service did not accept: 400 shows the
// parse errors, 401, 403, 502 and 503 the service's message (or the
// internal-error text when the body is not that record), any other status
// the unexpected-error text.
std::string getErrorMessageFromSDKGenHTTPResponse(long status, std::string_view body);

// `directory` and `name` + ".zip" joined with "/" and cleaned lexically; an
// empty `directory` gives the file name alone. `platform` takes no part.
std::string getSdkFilename(std::string_view directory, std::string_view name,
                           std::string_view platform);

// Whether the archive can be saved as `filename`: its directory exists, is a
// directory and lets files be made in it (a temporary file is made there and
// removed at once, which finds what the permission bits do not tell the
// superuser, such as a directory of /proc). The error is the finished
// "Unable to save the SDK file" message the download gives.
util::Status checkSdkDirectory(const std::string& filename);

}  // namespace oxtel::plugin::api

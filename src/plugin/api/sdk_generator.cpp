/*
 * Submits SDK generation jobs to a remote service, waits for them to finish and downloads the
 * finished archive. The Generate operations differ in how the document travels and all end in
 * `submit`; the job record it returns supplies the URL that DownloadSDK uses.
 * WaitForSDKJobToFinish polls the job's status between the two, bounded by a time limit or by a
 * number of polls. The wait and the download share the pause set by SetTimeout and
 * SetTimeoutUnits. The archive lands under its name only after its status and first bytes were
 * accepted.
 */
#include "plugin/api/sdk_generator.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "host/cirrova/terminal/color.h"
#include "host/common/file_helpers/file_helpers.h"
#include "host/common/http/encoding.h"
#include "host/common/http/url.h"
#include "plugin/api/document_upload.h"
#include "plugin/api/list_form.h"
#include "plugin/i18n/i18n.h"
#include "util/json_decode.h"
#include "util/json_record.h"
#include "util/os/file_system.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::api {
namespace {

using host::terminal::Colorize;
using host::terminal::ColorizeBold;
using host::terminal::kBlue;
using host::terminal::kRed;
using host::terminal::kWhite;
using i18n::T;

// Polls of a wait without a time limit, and download attempts answered 409.
constexpr int kMaxPolls = 20;
// Polls in a row without an answer (each after the retry layer's attempts)
// that end a wait.
constexpr int kMaxUnansweredPolls = 3;
// With a time limit: polls one pause apart for this long, then at least
// kLongPause apart.
constexpr std::chrono::seconds kSteadyPolling{40};
constexpr std::chrono::seconds kLongPause{10};

// The largest archive a download accepts, in bytes and in words.
constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{4} << 30;
// Written by hand for the too-large message, so it has to change together with kMaxArchiveBytes: 4
// << 30 is 4294967296 bytes.
constexpr char kMaxArchiveSize[] = "4 GiB";

// These four status words end a wait. They are compared exactly, and any other word in an accepted
// answer means asking again.
constexpr std::string_view kFinished = "FINISHED";
constexpr std::string_view kFailed = "FAILED";
constexpr std::string_view kNonexistent = "NONEXISTENT";
constexpr std::string_view kValidationFailed = "VALIDATION_FAILED";

// Used for submissions and status polls; a download insists on 200 alone.
bool isAccepted(long status) { return status == 200 || status == 201 || status == 202; }

// `value` as one path segment. "." and ".." would be resolved away by the
// request line's normalisation, so their dots are escaped too.
std::string pathValue(std::string_view value) {
  std::string segment = host::http::EscapePathSegment(value);
  // ".." becomes "%2E%2E" and "." becomes "%2E". Dots inside a longer value, as in "v1.2", are
  // left alone, since only a whole segment of dots has a special meaning in a path.
  if (segment == "." || segment == "..") segment = util::ReplaceAll(segment, ".", "%2E");
  return segment;
}

// The common start of submissions and polls. The retry kind set here suits a submission, so a
// request that may be repeated must override it, as the status poll does.
host::http::Request request(std::string method, std::string url, std::string_view token) {
  host::http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Authorization", std::string(token)});
  request.retry = host::http::RetryKind::kBeforeSend;  // a second submission would be a second job
  return request;
}

// The cookies the service set during one wait, sent back with later polls.
class CookieJar {
 public:
  // Keeps the name and value and drops the attributes: "sid=abc; Path=/" is stored as sid with the
  // value abc. Only the first "=" splits, so "a=b=c" gives a the value "b=c". An entry without "="
  // or without a name is skipped, and a later cookie replaces an earlier one of the same name.
  void Take(const host::http::Response& response) {
    for (const auto& header : response.headers) {
      if (!util::EqualFoldAscii(header.name, "Set-Cookie")) continue;
      // Without a ";" the search gives npos, which the minimum turns into the whole length.
      const std::string_view pair =
          std::string_view(header.value)
              .substr(0, std::min(header.value.find(';'), header.value.size()));
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string name(util::TrimSpace(pair.substr(0, equals)));
      if (name.empty()) continue;
      cookies_[name] = std::string(util::TrimSpace(pair.substr(equals + 1)));
    }
  }

  // Joins the cookies into one header, such as "a=1; b=2", in name order because the map is
  // sorted. With no cookies the header is left out altogether.
  void AddTo(host::http::Request& request) const {
    if (cookies_.empty()) return;
    std::string line;
    for (const auto& [name, value] : cookies_) {
      if (!line.empty()) line += "; ";
      line += name + "=" + value;
    }
    request.headers.push_back({"Cookie", std::move(line)});
  }

 private:
  std::map<std::string, std::string> cookies_;
};

// True when the file begins with a zip local-file header or, for an archive
// without entries, the end-of-central-directory record.
bool startsLikeZip(const std::string& path) {
  util::os::FileSystem& files = util::os::Files();
  // A symbolic link at the path is not followed, so the bytes tested are those of the file itself.
  const auto file = files.Open(path, {.follow_link = false});
  if (!file) return false;
  char head[4];
  std::size_t have = 0;
  // One read may return fewer bytes than asked for, so it is repeated until four are there, the
  // file ends or reading fails. A shorter file leaves a shorter signature, which equals neither of
  // the two below.
  while (have < sizeof head) {
    const auto got = files.Read(*file, head + have, sizeof head - have);
    if (!got || *got == 0) break;
    have += *got;
  }
  const std::string_view signature(head, have);
  return signature == std::string_view("PK\x03\x04", 4) ||
         signature == std::string_view("PK\x05\x06", 4);
}

// Why the archive cannot be created in its directory, in the form
// "open <filename>: <reason>"; nothing when the directory is usable.
std::optional<std::string> directoryProblem(const std::string& filename) {
  using util::os::PathError;
  util::os::FileSystem& files = util::os::Files();
  const std::filesystem::path parent = util::Utf8Path(filename).parent_path();
  // A bare name such as "sdk.zip" has no parent part and means the current directory.
  const std::string directory = parent.empty() ? "." : parent.string();
  const auto info = files.Stat(directory, util::os::Links::kFollow);
  if (!info) return PathError("open", filename, info.error());
  // Checked apart from the access test so that a plain file in the directory's place is reported
  // as not being a directory.
  if (info->type != util::os::FileType::kDirectory) {
    return PathError("open", filename, util::os::ErrorOfKind(util::os::ErrorKind::kNotADirectory));
  }
  if (auto usable = files.CheckAccess(directory, util::os::Access::kWrite); !usable) {
    return PathError("open", filename, usable.error());
  }
  host::file_helpers::AtomicFile::Options options;
  options.tag = "probe";
  // The last test tries to open a file there, which can fail although the checks above passed. Its
  // message is returned as it stands, without PathError, and nothing is written to the probe here.
  host::file_helpers::AtomicFile probe(filename, std::move(options));
  if (auto opened = probe.Open(); !opened) return std::move(opened.error().message);
  return std::nullopt;
}

// Words the failure for both DownloadSDK and checkSdkDirectory, so the user reads the same text
// whether the directory is found unusable before or after a download.
std::unexpected<util::Error> saveError(const std::string& filename, const std::string& error) {
  return util::Fail(
      T("Unable to save the SDK file '{{.Filename}}':\n{{.Error}}",
        {{"Filename", ColorizeBold(filename, kBlue)}, {"Error", Colorize(error, kWhite)}}));
}

class sdkGen final : public SDKGen {
 public:
  sdkGen(std::string url, std::shared_ptr<host::http::Transport> transport, util::Sleeper sleep,
         DownloadProgress progress)
      : apiURL(std::move(url)),
        transport_(std::move(transport)),
        sleep_(std::move(sleep)),
        progress_(std::move(progress)) {}

  // Sends the download until an attempt gives a final result; a 409 is the one answer that leads
  // to another attempt. On success it returns the path of the saved archive.
  util::Result<std::string> DownloadSDK(const models::SdkGenResponse& sdkResponse,
                                        std::string_view directory, std::string_view name,
                                        std::string_view platform,
                                        std::string_view token) override {
    const std::string filename = getSdkFilename(directory, name, platform);
    const std::string& url = sdkResponse.Job.URL;
    // A 2xx answer other than 200, or a body that is not an archive, must not
    // replace the file: the transport asks before it renames.
    std::optional<long> refusedStatus;
    // Set by the acceptance callback while Send runs, like `refusedStatus`, and read after it
    // returns. It needs no reset, because a refusal for this reason ends the download at once.
    bool notZip = false;
    host::http::Request download;
    download.url = url;
    if (mayCarryToken(url)) download.headers.push_back({"Authorization", std::string(token)});
    download.download_to = filename;
    download.max_download_bytes = kMaxArchiveBytes;
    // The status is tested first, so the file is opened only for a 200. The captures are
    // references to locals, which holds because Send is called within this method alone.
    download.accept_download = [&](long status, const std::string& path) -> util::Status {
      if (status != 200) {
        refusedStatus = status;
        return util::Fail("status " + std::to_string(status));
      }
      if (!startsLikeZip(path)) {
        notZip = true;
        return util::Fail("not a zip archive");
      }
      return {};
    };
    download.on_progress = progress_;
    // A large archive may take as long as it needs while it keeps moving.
    download.timeout_seconds = 0;

    for (int attempts = 1;; ++attempts) {
      // Without the reset, a 409 refused in one attempt would be taken for the status of the next
      // one if that got no answer.
      refusedStatus.reset();
      auto response = transport_->Send(download);
      // A refused status, such as 202, comes back from Send as an error, so the number is
      // recovered from the callback. The 0 does not reach the switch: the branch for no answer and
      // no refused status returns first.
      const long status = response ? response->status : refusedStatus.value_or(0);
      // The code shown is a fixed 200 because the callback looks at the bytes only after it has
      // seen that status.
      if (!response && notZip) {
        return util::Fail(T(
            "An unexpected error occurred.\nHTTP Status Code: {{.CODE}}\nError: {{.Error}}",
            {{"CODE", ColorizeBold("200", kRed)},
             {"Error", Colorize(ListForm(std::vector<std::string>{"not a zip archive"}), kRed)}}));
      }
      if (!response && !refusedStatus) {
        if (response.error().kind == util::ErrorKind::kTooLarge) {
          return util::Fail(
              T("The SDK archive is larger than {{.Limit}}, the largest size accepted; "
                "'{{.Filename}}' was not saved.",
                {{"Limit", kMaxArchiveSize}, {"Filename", ColorizeBold(filename, kBlue)}}));
        }
        // The directory is examined only once the transfer has failed. If it is unusable, that is
        // reported as the cause; otherwise the transport's own text is.
        if (auto problem = directoryProblem(filename)) return saveError(filename, *problem);
        return util::Fail(
            T("An unexpected error occurred.\nError: {{.Error}}",
              {{"Error",
                Colorize(util::SafeText(ListForm(std::vector{response.error().message})), kRed)}}));
      }
      switch (status) {
        case 404:
          return util::Fail(
              ColorizeBold(T("An SDK Generator error occurred. `Job does not exist`\nAdditional "
                             "Errors:\n{{.ERRORS}}",
                             {{"ERRORS", ListForm(std::vector<std::string>{})}}),
                           kRed));
        case 409:
          // The pause comes before the count is tested. With the default pause of 2 s, twenty 409
          // answers take 40 s before the failure is returned.
          sleep_(pause());
          if (attempts >= kMaxPolls) return util::Fail(T("An unexpected error occurred."));
          continue;
        case 200:
          return filename;
        default:
          // Reached by any other status, including accepted ones such as 202 that the callback
          // refused. The URL is given so that the user can fetch the archive later.
          return util::Fail(
              T("The SDK Gen job is not complete and is taking longer than expected.\nTry "
                "`{{.URL}}` in a few minutes.",
                {{"URL", Colorize(util::SafeText(url), kBlue)}}));
      }
    }
  }

  util::Result<models::SdkGenResponse> GenerateSDKFromLocalData(std::string_view name,
                                                                std::string rawSpec,
                                                                std::string_view platform,
                                                                std::string_view contentType,
                                                                std::string_view token) override {
    // Both values go into the path: the name "petstore" and the platform "go" give
    // /sdkgen/api/generator/petstore/go. Each is escaped by itself so that it stays one segment.
    auto submission = request(
        "POST", apiURL + "/sdkgen/api/generator/" + pathValue(name) + "/" + pathValue(platform),
        token);
    submission.headers.push_back({"Content-Type", std::string(contentType)});
    submission.body = std::move(rawSpec);
    return submit(submission);
  }

  util::Result<models::SdkGenResponse> GenerateSDKFromOpenAPIFile(std::string_view name,
                                                                  std::string_view openAPIFilePath,
                                                                  std::string_view platform,
                                                                  std::string_view token) override {
    auto submission = uploadRequest(name, platform, token);
    // A file that cannot be attached fails with the error as it came, before any job is submitted.
    if (auto attached = attachDocumentFile(submission, std::string(openAPIFilePath)); !attached) {
      return util::Fail(std::move(attached.error()));
    }
    return submit(submission);
  }

  util::Result<models::SdkGenResponse> GenerateSDKFromOpenAPIText(std::string_view name,
                                                                  std::string_view openAPIFilePath,
                                                                  std::string content,
                                                                  std::string_view platform,
                                                                  std::string_view token) override {
    auto submission = uploadRequest(name, platform, token);
    // The returned offset is not needed, since this client does not report the sent text to an
    // observer.
    attachDocumentText(submission, std::string(openAPIFilePath), std::move(content));
    return submit(submission);
  }

  util::Result<models::SdkGenResponse> GenerateSDKFromOpenAPIURL(std::string_view name,
                                                                 std::string_view openAPIURL,
                                                                 std::string_view platform,
                                                                 std::string_view token) override {
    // Here the name travels in the JSON body beside the document's URL, and only the platform is
    // in the path.
    models::SdkGeneratorJobDescriptor descriptor;
    descriptor.Name = std::string(name);
    descriptor.OpenAPIURL = std::string(openAPIURL);
    auto submission =
        request("POST", apiURL + "/sdkgen/api/generator/" + pathValue(platform), token);
    submission.headers.push_back({"Content-Type", "application/json"});
    submission.body = json::EncodeCompact(descriptor);
    return submit(submission);
  }

  // Sets one factor of the pause between polls and download attempts, not a limit on the wait;
  // that limit is part of the WaitPlan. With 5 here and units of one second, `pause` gives 5 s.
  void SetTimeout(std::int32_t numberOfSeconds) override { maxSeconds = numberOfSeconds; }
  void SetTimeoutUnits(std::chrono::nanoseconds units) override { timeUnits = units; }

  void SetWaitPlan(WaitPlan plan) override { plan_ = std::move(plan); }

  // Polls until the job reaches a final status, the service stays silent for kMaxUnansweredPolls
  // polls in a row, or the budget is spent. The first poll is sent without a pause, so a job
  // already finished returns at once.
  util::Status WaitForSDKJobToFinish(std::string_view jobID, std::string_view token) override {
    const std::string url = apiURL + "/sdkgen/api/generator/" + pathValue(jobID) + "/status";
    models::JobStatusResponse status;
    // Lives for this wait alone, so cookies from one job's polls are not sent with another's.
    CookieJar cookies;
    // The time the wait has taken: the pauses, and the polls as the clock
    // saw them.
    std::chrono::nanoseconds elapsed{0};
    // Counts unanswered polls too. It decides the end only when the plan has no time limit.
    int polls = 0;
    int unanswered = 0;
    std::string cause;
    for (;;) {
      auto poll = request("GET", url, token);
      poll.retry = host::http::RetryKind::kSafe;  // asking for a status changes nothing
      cookies.AddTo(poll);
      const auto sent = now();
      auto response = transport_->Send(poll);
      // Time spent in Send counts against the limit, including any attempts the transport repeats.
      elapsed += now() - sent;
      ++polls;
      if (!response) {
        ++unanswered;
        cause = std::move(response.error().message);
        // Ends the wait even when time or polls remain; the last failure's text is the one
        // reported.
        if (unanswered >= kMaxUnansweredPolls) return unreachable(jobID, cause);
      } else {
        // The first answer after a silence sends an empty note, taking the place of the "no
        // answer" text sent before. Any answer, whatever its status, restarts the count of
        // unanswered polls.
        if (unanswered > 0 && plan_.onNote) plan_.onNote("");
        unanswered = 0;
        cookies.Take(*response);
        const util::Status decoded = json::DecodeJson(response->body, status);
        // Tested before the decoding result, so a missing job is reported as such even when the
        // 404 has no readable body.
        if (response->status == 404) {
          return util::Fail(T("SDKJob {{.Job}} does not exist.",
                              {{"Job", ColorizeBold(util::SafeText(jobID), kBlue)}}));
        }
        // An answer with a body that does not decode ends the wait, unlike a poll without an
        // answer, which is tried again.
        if (!decoded) return generationError(status);
        // An answer with another status, such as a 500 with a readable record, falls through to
        // the pause and is asked again; the status word in it is not looked at.
        if (isAccepted(response->status)) {
          if (status.Status == kFinished) return {};
          if (status.Status == kFailed) {
            return util::Fail(T("Generation Failed.\n{{.Details}}",
                                {{"Details", util::SafeText(ListForm(status.Messages))}}));
          }
          if (status.Status == kNonexistent) return util::Fail(T("Internal error, try again"));
          // Shows the first message only, where FAILED lists them all; without messages the
          // details are empty.
          if (status.Status == kValidationFailed) {
            const std::string details =
                status.Messages.empty() ? "" : util::SafeText(status.Messages.front().Message);
            return util::Fail(
                T("The OpenAPI specification is not valid.\n{{.Details}}", {{"Details", details}}));
          }
        }
      }
      // Waiting, running, or no usable answer this time: pause and ask
      // again, while the wait has polls or time left.
      const std::chrono::nanoseconds next = nextPause(elapsed);
      // The coming pause is counted before it is taken, so the wait ends early rather than pausing
      // past its limit. With a 60 s limit, 2 s pauses and instant answers, polls fall at 0, 2 and
      // so on up to 40 s, then at 50 and 60 s; there 60 + 10 exceeds 60. Without a limit, 20 polls
      // have 19 pauses between them, 38 s at the default.
      const bool spent = plan_.limit ? elapsed + next > *plan_.limit : polls >= kMaxPolls;
      if (spent) return unanswered > 0 ? unreachable(jobID, cause) : notFinished(jobID);
      if (unanswered > 0 && plan_.onNote) {
        // The pause is rounded up to whole seconds and shown as at least 1: 1.5 s reads as 2, and
        // a zero pause as 1.
        plan_.onNote(
            T("no answer from the service; asking again in {{.Seconds}} s",
              {{"Seconds", std::to_string(std::max<long long>(
                               1, std::chrono::ceil<std::chrono::seconds>(next).count()))}}));
      }
      sleep_(next);
      // Adds the planned pause rather than a measured one, so the limit also works with a sleeper
      // that returns at once.
      elapsed += next;
    }
  }

 private:
  // The plan's clock stands in for the steady clock when given. Readings are only subtracted from
  // each other, so its starting point does not matter.
  std::chrono::steady_clock::time_point now() const {
    return plan_.now ? plan_.now() : std::chrono::steady_clock::now();
  }

  // The pause before the next poll of a wait that has taken `elapsed`: the
  // client's pause, and with a time limit at least kLongPause once
  // kSteadyPolling is over.
  std::chrono::nanoseconds nextPause(std::chrono::nanoseconds elapsed) const {
    const std::chrono::nanoseconds steady = pause();
    if (!plan_.limit || elapsed < kSteadyPolling) return steady;
    // The long pause is a lower bound, not a replacement: a client pause of 2 s becomes 10 s,
    // while one of 30 s stays 30 s. At exactly 40 s the steady phase is already over.
    return std::max<std::chrono::nanoseconds>(steady, kLongPause);
  }

  // Used when the budget ran out after an answered poll. The job itself has not failed, so the
  // message gives the plan's command for resuming the wait.
  util::Status notFinished(std::string_view jobID) const {
    return util::Fail(
        T("The SDK Gen job {{.Job}} is not complete and is taking longer than expected.\nResume "
          "the wait with `{{.Command}}`",
          {{"Job", ColorizeBold(util::SafeText(jobID), kBlue)},
           {"Command", util::SafeText(plan_.resumeCommand)}}));
  }

  // Used when the last poll got no answer. It says that the job may still be running, because
  // silence tells nothing about its state.
  util::Status unreachable(std::string_view jobID, const std::string& cause) const {
    return util::Fail(
        T("The SDK generator service cannot be reached: {{.Error}}\nThe job {{.Job}} may still "
          "be running; resume the wait with `{{.Command}}`",
          {{"Error", Colorize(util::SafeText(cause), kRed)},
           {"Job", ColorizeBold(util::SafeText(jobID), kBlue)},
           {"Command", util::SafeText(plan_.resumeCommand)}}));
  }

  // The upload of a document for a job: POST /sdkgen/api/generator/upload/
  // <platform>?name=<name>, the form still to be attached.
  host::http::Request uploadRequest(std::string_view name, std::string_view platform,
                                    std::string_view token) const {
    // The name is passed as a query value and not as a path segment, so pathValue is applied to
    // the platform alone.
    auto submission =
        request("POST", apiURL + "/sdkgen/api/generator/upload/" + pathValue(platform), token);
    submission.query.push_back({"name", std::string(name)});
    return submission;
  }

  std::chrono::nanoseconds pause() const {
    std::int64_t product = 0;
    // The default is 2 times 1,000,000,000 ns, or 2 s. A product beyond 64 bits is clamped:
    // 2147483647 times one hour is about 7.7e21 ns, above the maximum of about 9.2e18, and becomes
    // that maximum. Factors of unlike sign clamp to the minimum instead.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(maxSeconds), timeUnits.count(),
                               &product)) {
      product = (maxSeconds < 0) == (timeUnits.count() < 0)
                    ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
    }
    return std::chrono::nanoseconds(product);
  }

  // The token goes to the service's own origin only: an archive kept on
  // another host (storage of the service's choice, say) never sees it.
  bool mayCarryToken(std::string_view url) const {
    auto target = host::http::ParseUrl(url);
    auto service = host::http::ParseUrl(apiURL);
    // If either URL cannot be parsed the answer is false, so the download goes out without the
    // token.
    return target && service && host::http::SameOrigin(*service, *target);
  }

  // A submission that got no answer says why (the transport's text: no
  // connection, a TLS failure, the HTTP library missing).
  util::Result<models::SdkGenResponse> submit(const host::http::Request& submission) {
    // The single way out for the Generate operations, which gives them the same handling of a
    // missing answer, a refused status and an accepted one.
    auto response = transport_->Send(submission);
    if (!response) {
      return util::Fail(
          T("An unexpected error occurred.\nError: {{.Error}}",
            {{"Error",
              Colorize(util::SafeText(ListForm(std::vector{response.error().message})), kRed)}}));
    }
    if (!isAccepted(response->status)) {
      return util::Fail(getErrorMessageFromSDKGenHTTPResponse(response->status, response->body));
    }
    // An accepted answer counts even when its body is not the record.
    models::SdkGenResponse accepted;
    (void)json::DecodeJson(response->body, accepted);
    return accepted;
  }

  static util::Status generationError(const models::JobStatusResponse& status) {
    const std::string message = status.Messages.empty()
                                    ? T("Generation Error")
                                    : util::SafeText(status.Messages.front().Message);
    return util::Fail(T("Generation Error\n{{.Message}}", {{"Message", message}}));
  }

  std::string apiURL;
  // Multiplied by `timeUnits` in `pause`, so changing either one changes the pauses of both the
  // wait and the download.
  std::int32_t maxSeconds = 2;
  std::chrono::nanoseconds timeUnits = std::chrono::seconds(1);
  std::shared_ptr<host::http::Transport> transport_;
  util::Sleeper sleep_;
  DownloadProgress progress_;
  // Replaced as a whole by SetWaitPlan. While its limit is unset, a wait is bounded by kMaxPolls
  // instead of by time.
  WaitPlan plan_;
};

}  // namespace

std::shared_ptr<SDKGen> NewSDKGen(std::string apiURL,
                                  std::shared_ptr<host::http::Transport> transport,
                                  util::Sleeper sleep, DownloadProgress progress) {
  return std::make_shared<sdkGen>(std::move(apiURL), std::move(transport), std::move(sleep),
                                  std::move(progress));
}

// Chooses the expected record by status: 400 carries the parse errors, and 401, 403, 502 and 503 a
// single service message. A body that does not decode as that record gives the internal-error
// text. Any other status, 500 included, gives the general message without reading the body.
std::string getErrorMessageFromSDKGenHTTPResponse(long status, std::string_view body) {
  switch (status) {
    case 400: {
      models::SdkGenParseError parseError;
      if (!json::DecodeJson(body, parseError)) return T("An internal error has occurred.");
      return T(
          "There was an error parsing the OpenAPI:\n{{.MESSAGE}}\nList of errors "
          "returned:\n{{.ERRORS}}",
          {{"MESSAGE", ColorizeBold(util::SafeText(parseError.Message), kRed)},
           {"ERRORS", util::SafeText(ListForm(parseError.Errors))}});
    }
    case 401:
    case 403:
    case 502:
    case 503: {
      models::SdkGenErrorResponse serviceError;
      if (!json::DecodeJson(body, serviceError)) return T("An internal error has occurred.");
      return T("Unable to generate the SDK\nError: {{.MESSAGE}}",
               {{"MESSAGE", ColorizeBold(util::SafeText(serviceError.Message), kRed)}});
    }
    default:
      return T("An unexpected error occurred.");
  }
}

// The platform plays no part in the name: "petstore" gives petstore.zip in the directory for every
// platform, so two platforms downloaded to one directory share a file.
std::string getSdkFilename(std::string_view directory, std::string_view name,
                           std::string_view /*platform*/) {
  const std::string file = std::string(name) + ".zip";
  return host::file_helpers::JoinPath({directory, file});
}

// Runs the test that DownloadSDK makes after a failed transfer, so a caller can learn of an
// unusable directory beforehand. It expects the full file name, as getSdkFilename builds it, not
// the directory.
util::Status checkSdkDirectory(const std::string& filename) {
  if (auto problem = directoryProblem(filename)) return saveError(filename, *problem);
  return {};
}

}  // namespace oxtel::plugin::api

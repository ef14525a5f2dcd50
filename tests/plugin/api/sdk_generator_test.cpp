/*
 * Exercises the SDK generator client through its three stages: submitting a definition, polling
 * the job's status and downloading the archive. A real curl transport talks to servers on the
 * loopback address, so the tests check what went over the wire as well as the results and error
 * texts. A test prepares its answers first, then calls the client, then reads back the recorded
 * requests, the pauses and the files in the output directory. Pauses are recorded rather than
 * slept, which lets long waits finish at once. Translation and colour are global settings, so the
 * fixture sets them before a test and resets them after it.
 */
#include "plugin/api/sdk_generator.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/curl_transport.h"
#include "plugin/i18n/i18n.h"
#include "support/fake_services.h"
#include "support/http_raw_server.h"
#include "support/http_tls.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace oxtel::plugin::api {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using testing::FakeAnswer;
using testing::FakeService;
using testing::JsonAnswer;

// Expected back unchanged in the Authorization header, so the scheme word is part of the token the
// caller passes.
const std::string kToken = "Bearer test-token-1";
// Nothing listens on port 1 of the loopback address.
const std::string kClosedURL = "http://127.0.0.1:1";
// Status path of `job-1`, the id that wait() and job() use as well; a poll for another id would
// not meet the answers registered here.
constexpr std::string_view kStatus = "/sdkgen/api/generator/job-1/status";
// The first bytes of a zip archive: a local-file header signature.
const std::string kZipBytes = std::string("PK\x03\x04", 4) + "rest of the archive";

// The defaults describe a good archive download, so a failing case needs to state just the status
// or the type in which it differs.
FakeAnswer answer(std::string body, int status = 200, std::string contentType = "application/zip") {
  return FakeAnswer{status, std::move(body), std::move(contentType), {}};
}

// An environment holding just the colour switch, so the variables of the machine running the tests
// have no say.
util::Environment colorEnv(const char* value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

// Builds a status answer. `messages` is pasted in as raw JSON and must be a complete array; when
// it is empty the member is left out altogether, which differs from sending an empty list:
// status("RUNNING") gives {"status": "RUNNING"}.
std::string status(std::string_view value, std::string_view messages = "") {
  std::string body = R"({"status": ")" + std::string(value) + "\"";
  if (!messages.empty()) body += R"(, "messages": )" + std::string(messages);
  return body + "}";
}

// The names in `directory`, sorted.
std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting lets the tests compare against a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own server, output directory and list of pauses. Clients made by client()
// share the transport and append to the same pauses_, so a test that runs several waits has to
// clear that list in between.
class SDKGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::T.Set(*i18n::initWithLocale("en_US"));
    // With colour off, error texts can be compared as plain strings. Tests that need the escape
    // sequences turn it on themselves, and TearDown turns it off again for the next one.
    host::terminal::InitColorSupport(colorEnv("false"));
  }
  void TearDown() override {
    i18n::T.Set({});
    host::terminal::InitColorSupport(colorEnv("false"));
  }

  // An empty URL means the fixture's own server. The pause callback captures `this` and only notes
  // the length, so a client must not be used after the fixture is gone.
  std::shared_ptr<SDKGen> client(std::string apiURL = "") {
    return NewSDKGen(apiURL.empty() ? service_.Url() : apiURL, transport_,
                     [this](nanoseconds pause) { pauses_.push_back(pause); });
  }
  util::Status wait() { return client()->WaitForSDKJobToFinish("job-1", kToken); }
  // Stands in for a submission's answer: DownloadSDK takes the archive's address from Job.URL,
  // which lets a test point it at any server.
  models::SdkGenResponse job(std::string url) {
    models::SdkGenResponse response;
    response.Job.ID = "job-1";
    response.Job.URL = std::move(url);
    return response;
  }
  util::Result<std::string> download(const std::string& url, const std::string& name = "pets") {
    return client()->DownloadSDK(job(url), out_.path().string(), name, "android", kToken);
  }

  // Where the client saves `file`: the directory and the name joined with
  // "/" on every system.
  std::string savedAs(const std::string& file) const { return out_.path().string() + "/" + file; }

  // Servers first: the transport keeps connections open and must go first.
  FakeService service_;
  std::shared_ptr<host::http::Transport> transport_ = host::http::NewCurlTransport({});
  std::vector<nanoseconds> pauses_;
  testing::TempDir out_;
};

// Statuses 200 to 202 accept the job even when the body is not JSON. For 400, 401, 403, 502 and
// 503 the service's own message is passed on, and a body that does not parse gives the internal
// error instead. The 404 and 500 cases get a fixed text that ignores the message they carry.
TEST_F(SDKGenTest, SubmissionAnswers) {
  const std::string html = "<html><body>Bad Gateway</body></html>";
  struct Case {
    int status;
    std::string body;
    std::string error;  // "" when accepted
  } cases[] = {
      {200, R"({"job": {"id": "j200", "url": "u"}})", ""},
      {201, R"({"job": {"id": "j201"}})", ""},
      {202, R"({"job": {"id": "j202"}})", ""},
      {202, html, ""},  // accepted with an empty record
      {400,
       R"({"message": "bad spec", "errors": [{"code": "c1", "field": "f1", "message": "m1",)"
       R"( "resource": "r1"}, {"code": "c2", "field": "f2", "message": "m2", "resource": "r2"}]})",
       "There was an error parsing the OpenAPI:\nbad spec\nList of errors returned:\n"
       "[{c1 f1 m1 r1} {c2 f2 m2 r2}]"},
      {400, html, "An internal error has occurred."},
      {401, R"({"message": "who are you"})", "Unable to generate the SDK\nError: who are you"},
      {403, R"({"message": "not yours"})", "Unable to generate the SDK\nError: not yours"},
      {502, R"({"message": "upstream"})", "Unable to generate the SDK\nError: upstream"},
      {503, R"({"message": "later"})", "Unable to generate the SDK\nError: later"},
      {401, html, "An internal error has occurred."},
      {403, html, "An internal error has occurred."},
      {502, html, "An internal error has occurred."},
      {503, html, "An internal error has occurred."},
      {404, R"({"message": "no"})", "An unexpected error occurred."},
      {500, R"({"message": "boom"})", "An unexpected error occurred."},
  };
  int call = 0;
  for (const Case& c : cases) {
    // A base path of its own for each case (/call1, /call2, ...) keeps one case from receiving the
    // answer registered for another.
    const std::string base = "/call" + std::to_string(++call);
    service_.Answer("POST", base + "/sdkgen/api/generator/android", c.status, c.body);
    auto submitted = client(service_.Url(base))
                         ->GenerateSDKFromOpenAPIURL("pets", "https://x/p.json", "android", kToken);
    if (c.error.empty()) {
      ASSERT_TRUE(submitted) << c.status << ": " << submitted.error().message;
      // The HTML case leaves the record empty, so there is no id to compare; the others carry the
      // status in the id, such as j201 for 201.
      if (c.body != html) {
        EXPECT_EQ(submitted->Job.ID, "j" + std::to_string(c.status));
      }
    } else {
      ASSERT_FALSE(submitted) << c.status;
      EXPECT_EQ(submitted.error().message, c.error) << c.status << " " << c.body;
    }
  }
}

TEST_F(SDKGenTest, ServiceTextIsColouredAndMadeSafe) {
  host::terminal::InitColorSupport(colorEnv("true"));
  EXPECT_EQ(getErrorMessageFromSDKGenHTTPResponse(403, R"({"message": "no\u001b[2Jway"})"),
            "Unable to generate the SDK\nError: \x1b[1;31mno\uFFFD[2Jway\x1b[0m");
}

TEST_F(SDKGenTest, UrlSubmissionPostsTheJobDescriptor) {
  service_.Answer("POST", "/sdkgen/api/generator/ios_swift", 202, R"({"job": {"id": "j"}})");
  ASSERT_TRUE(client()->GenerateSDKFromOpenAPIURL("my pets", "https://x/p.json?a=1&b=2",
                                                  "ios_swift", kToken));
  const auto requests = service_.RequestsTo("POST", "/sdkgen/api/generator/ios_swift");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), kToken);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"name":"my pets","options":{},"swaggerUrl":"https://x/p.json?a=1\u0026b=2"})");
}

TEST_F(SDKGenTest, FileSubmissionUploadsTheFileWithTheNameInTheQuery) {
  const std::string path = testing::WriteFile(out_.path() / "spec.yaml", "openapi: 3.0.0\n");
  service_.Answer("POST", "/sdkgen/api/generator/upload/android", 200, R"({"job": {"id": "j"}})");
  ASSERT_TRUE(client()->GenerateSDKFromOpenAPIFile("a&b=c d", path, "android", kToken));
  const auto requests = service_.RequestsTo("POST", "/sdkgen/api/generator/upload/android");
  ASSERT_EQ(requests.size(), 1u);
  // Query encoding: `&` becomes %26, `=` becomes %3D and the space becomes `+`. Unencoded, the
  // name `a&b=c d` would be read as two parameters, `name=a` and `b=c d`.
  EXPECT_EQ(requests[0].raw_query, "name=a%26b%3Dc+d");
  EXPECT_EQ(requests[0].Header("Authorization"), kToken);
  // Only the prefix is compared; the boundary's value is left open.
  EXPECT_TRUE(requests[0].Header("Content-Type").starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(requests[0].parts.size(), 1u);
  EXPECT_EQ(requests[0].parts[0].name, "file");
  // As typed, its backslashes (Windows's separators) escaped.
  EXPECT_EQ(requests[0].parts[0].filename, util::ReplaceAll(path, "\\", "\\\\"));
  EXPECT_EQ(requests[0].parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(requests[0].parts[0].content, "openapi: 3.0.0\n");
}

TEST_F(SDKGenTest, UnreadableFileFailsBeforeAnyRequest) {
  const std::string path = out_.Join("missing.yaml");
  auto submitted = client()->GenerateSDKFromOpenAPIFile("pets", path, "android", kToken);
  ASSERT_FALSE(submitted);
  EXPECT_EQ(submitted.error().message,
            "Unable to retrieve the OpenAPI definition from local file '" + path + "':\nopen " +
                path + ": no such file or directory");
  // The file is opened before the service is contacted, so a wrong path causes no traffic and the
  // message carries the cause from the failed open.
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(SDKGenTest, TextSubmissionPutsNameAndPlatformIntoThePathAsSegments) {
  (void)client()->GenerateSDKFromLocalData("my pets/v1?", "a: 1\n", "server_swift",
                                           "text/x-yaml; charset=utf-8", kToken);
  (void)client()->GenerateSDKFromLocalData("..", "{}", "server_swift", "application/json", kToken);
  // The results above are discarded because no answer was registered for these paths; the test is
  // about the requests, taken in the order they were sent.
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // In a path the space becomes %20, not the `+` used in a query. A raw `/` would add a segment
  // and a raw `?` would start the query, so both are escaped too.
  EXPECT_EQ(requests[0].target, "/sdkgen/api/generator/my%20pets%2Fv1%3F/server_swift");
  EXPECT_EQ(requests[0].Header("Authorization"), kToken);
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_EQ(requests[0].body, "a: 1\n");
  // A bare `..` is a dot segment: resolving it would drop `generator` and give
  // /sdkgen/api/server_swift.
  EXPECT_EQ(requests[1].target, "/sdkgen/api/generator/%2E%2E/server_swift");
}

// No answer came: the message says why, as the transport put it.
TEST_F(SDKGenTest, SubmissionWithoutAnswerSaysWhy) {
  // The file must exist, or the upload would fail on opening it and never reach the refused
  // connection.
  const std::string path = testing::WriteFile(out_.path() / "spec.yaml", "openapi: 3.0.0\n");
  auto sdkGen = client(kClosedURL);
  // Starts with the quote that closes the URL, since the cause reads `Post "<url>": connection
  // refused`.
  const std::string refused = "\": connection refused]";
  EXPECT_EQ(
      sdkGen->GenerateSDKFromOpenAPIURL("p", "https://x/p.json", "android", kToken).error().message,
      "An unexpected error occurred.\nError: [Post \"" + kClosedURL +
          "/sdkgen/api/generator/android" + refused);
  // The URL in the message includes the query, so the submitted name shows up in it.
  EXPECT_EQ(sdkGen->GenerateSDKFromOpenAPIFile("p", path, "android", kToken).error().message,
            "An unexpected error occurred.\nError: [Post \"" + kClosedURL +
                "/sdkgen/api/generator/upload/android?name=p" + refused);
  EXPECT_EQ(sdkGen->GenerateSDKFromLocalData("p", "{}", "android", "application/json", kToken)
                .error()
                .message,
            "An unexpected error occurred.\nError: [Post \"" + kClosedURL +
                "/sdkgen/api/generator/p/android" + refused);
}

TEST_F(SDKGenTest, WaitPausesAfterEachPollOfARunningJob) {
  service_.Answer("GET", kStatus, 200, status("RUNNING"));
  service_.Answer("GET", kStatus, 200, status("VALIDATING_SPEC"));
  service_.Answer("GET", kStatus, 200, status("FINISHED"));
  ASSERT_TRUE(wait());
  // The constructor arguments are a count and a value: two pauses of two seconds, the client's
  // default. Three polls make two pauses because the one that reports FINISHED returns at once.
  EXPECT_EQ(pauses_, std::vector<nanoseconds>(2, std::chrono::seconds(2)));
  const auto polls = service_.RequestsTo("GET", kStatus);
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].Header("Authorization"), kToken);
}

TEST_F(SDKGenTest, PauseIsTheFactorTimesTheUnit) {
  service_.Answer("GET", kStatus, 200, status("NOT_STARTED"));
  service_.Answer("GET", kStatus, 200, status("FINISHED"));
  auto sdkGen = client();
  sdkGen->SetTimeout(3);
  sdkGen->SetTimeoutUnits(std::chrono::milliseconds(7));
  ASSERT_TRUE(sdkGen->WaitForSDKJobToFinish("job-1", kToken));
  // 3 times 7 ms is 21 ms. Factor and unit are set separately and multiplied when the client
  // pauses.
  EXPECT_EQ(pauses_, std::vector<nanoseconds>{std::chrono::milliseconds(21)});
}

// An unfinished job is never reported finished: when the polls are spent
// the failure names the job and the command that resumes the wait.
TEST_F(SDKGenTest, WaitOfTwentyPollsEndsWithTheResumeCommand) {
  // One registered answer serves all the polls: the server goes on repeating the last one it was
  // given.
  service_.Answer("GET", kStatus, 200, status("NOT_STARTED"));
  auto sdkGen = client();
  // No time limit is set, so the wait is bounded by its number of polls.
  sdkGen->SetWaitPlan({.resumeCommand = "cirrova sdk generate --job job-1 pets"});
  const util::Status waited = sdkGen->WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message,
            "The SDK Gen job job-1 is not complete and is taking longer than expected.\n"
            "Resume the wait with `cirrova sdk generate --job job-1 pets`");
  // One fewer than the 20 polls: after the last one the wait gives up without pausing again.
  EXPECT_EQ(pauses_, std::vector<nanoseconds>(19, std::chrono::seconds(2)));
  EXPECT_EQ(service_.RequestsTo("GET", kStatus).size(), 20u);
}

TEST_F(SDKGenTest, PollsWithoutAUsableAnswerCountAndPauseToo) {
  // Neither a 500 with a JSON body nor the status name QUEUED, which the client does not treat as
  // final, ends the wait; each costs a poll and a pause. A body that is not JSON does end it, as
  // WaitEndsOnTheJobsVerdict shows.
  service_.Answer("GET", kStatus, 500, "{}");
  service_.Answer("GET", kStatus, 200, status("QUEUED"));
  service_.Answer("GET", kStatus, 200, status("FINISHED"));
  ASSERT_TRUE(wait());
  EXPECT_EQ(pauses_.size(), 2u);
}

// With a time limit: one pause apart for the first 40 s, then 10 s apart
// (or the client's pause when longer), while the pauses and the time the
// polls took stay within the limit.
TEST_F(SDKGenTest, WaitWithATimeLimitSlowsDownAfterFortySeconds) {
  using std::chrono::seconds;
  service_.Answer("GET", kStatus, 200, status("RUNNING"));
  struct Case {
    seconds limit;
    seconds pause;
    seconds pollTakes;
    std::vector<nanoseconds> pauses;
  };
  // Expands pairs of count and pause into the flat list that pauses_ holds; {20, 2 s}, {2, 10 s}
  // gives 22 entries.
  const auto runs = [](std::initializer_list<std::pair<int, seconds>> parts) {
    std::vector<nanoseconds> pauses;
    for (const auto& [count, pause] : parts) pauses.insert(pauses.end(), count, pause);
    return pauses;
  };
  // With a limit of 65 s, 20 pauses of 2 s reach 40 s, two of 10 s reach 60 s, and a third would
  // make 70 s. With 45 s the first slow pause would already end at 50 s, so it is not begun. With
  // a pause of 15 s the slower pace changes nothing: six make 90 s and a seventh would make 105 s.
  const Case cases[] = {
      {seconds(65), seconds(2), seconds(0), runs({{20, seconds(2)}, {2, seconds(10)}})},
      {seconds(45), seconds(2), seconds(0), runs({{20, seconds(2)}})},
      {seconds(100), seconds(15), seconds(0), runs({{6, seconds(15)}})},
      // Each poll takes 3 s: 5 s a round, so the slower pace begins after 8 rounds.
      {seconds(70), seconds(2), seconds(3), runs({{8, seconds(2)}, {2, seconds(10)}})},
  };
  for (const Case& c : cases) {
    pauses_.clear();
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    // Captured by reference in the clock below, so it has to be declared before the client that
    // holds the closure.
    bool before = true;
    auto sdkGen = client();
    // Only the factor is set; the unit stays at its default of one second.
    sdkGen->SetTimeout(static_cast<std::int32_t>(c.pause.count()));
    // The pauses never move this clock, because nothing really sleeps; the client must add their
    // lengths to the poll time itself. In the last case, eight rounds of 3 s + 2 s make 40 s, two
    // of 3 s + 10 s make 66 s, and the next poll ends at 69 s, leaving no room for another 10 s.
    sdkGen->SetWaitPlan({.limit = c.limit, .resumeCommand = "resume", .now = [clock, &before, &c] {
                           // The clock moves while a poll is under way.
                           if (!before) *clock += c.pollTakes;
                           // The client is expected to read the clock in pairs, before and after a
                           // poll. The first reading leaves the time alone and the second adds the
                           // poll's length; an extra reading would swap the two roles.
                           before = !before;
                           return *clock;
                         }});
    const util::Status waited = sdkGen->WaitForSDKJobToFinish("job-1", kToken);
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().message.ends_with("Resume the wait with `resume`"))
        << waited.error().message;
    EXPECT_EQ(pauses_, c.pauses) << c.limit.count();
  }
}

// Three polls in a row without an answer end the wait with the cause; an
// answer in between starts the count again. The note says so meanwhile.
TEST_F(SDKGenTest, ServiceThatStopsAnsweringEndsTheWait) {
  // The handler counts while the test's own thread is inside the wait, hence the atomic.
  std::atomic<int> polls{0};
  testing::RawServer flaky([&](const std::string&) {
    const int poll = ++polls;
    // Closing the connection after each reply makes the next poll open a new one. A reset on a
    // reused connection could make curl retry by itself and put the poll count out of step.
    const auto reply = [](std::string body) {
      return testing::RawReply{
          .bytes =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: "
              "close\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body};
    };
    // Polls 1 and 4 answer, 2, 3, 5 and 6 are reset, and 7 finishes the job. That is four failures
    // in all but at most two in a row, so the wait must survive them.
    if (poll == 1 || poll == 4) return reply(status("RUNNING"));
    if (poll == 7) return reply(status("FINISHED"));
    return testing::RawReply{.bytes = "", .reset = true};
  });
  std::vector<std::string> notes;
  auto sdkGen = client(flaky.Url());
  sdkGen->SetWaitPlan({.resumeCommand = "resume",
                       .onNote = [&notes](const std::string& note) { notes.push_back(note); }});
  ASSERT_TRUE(sdkGen->WaitForSDKJobToFinish("job-1", kToken));
  const std::string note = "no answer from the service; asking again in 2 s";
  // An empty note withdraws the previous one as soon as an answer arrives, here at polls 4 and 7.
  EXPECT_EQ(notes, (std::vector<std::string>{note, note, "", note, note, ""}));
  EXPECT_EQ(pauses_.size(), 6u);

  pauses_.clear();
  auto closed = client(kClosedURL);
  closed->SetWaitPlan({.resumeCommand = "cirrova sdk generate --job job-1 pets"});
  const util::Status waited = closed->WaitForSDKJobToFinish("job-1", kToken);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message,
            "The SDK generator service cannot be reached: Get \"" + kClosedURL +
                std::string(kStatus) +
                "\": connection refused\nThe job job-1 may still be running; "
                "resume the wait with `cirrova sdk generate --job job-1 pets`");
  // Three refused polls with a pause after the first two; the third ends the wait immediately.
  EXPECT_EQ(pauses_.size(), 2u);
}

// FAILED lists all the messages, VALIDATION_FAILED just the first, and both cope with none. A 404
// means a missing job whatever its body holds. Any other listed answer that is not JSON ends the
// wait with the first message known so far, or with `Generation Error` again when there is none.
TEST_F(SDKGenTest, WaitEndsOnTheJobsVerdict) {
  struct Case {
    // Served in order, one for each poll.
    std::vector<FakeAnswer> answers;
    std::string error;
  } cases[] = {
      {{JsonAnswer(status("FAILED", R"([{"message": "a"}, {"message": "b"}])"))},
       "Generation Failed.\n[{a} {b}]"},
      {{JsonAnswer(status("FAILED"))}, "Generation Failed.\n[]"},
      {{JsonAnswer(status("NONEXISTENT"))}, "Internal error, try again"},
      {{JsonAnswer(status("VALIDATION_FAILED", R"([{"message": "no paths"}, {"message": "x"}])"))},
       "The OpenAPI specification is not valid.\nno paths"},
      {{JsonAnswer(status("VALIDATION_FAILED"))}, "The OpenAPI specification is not valid.\n"},
      {{JsonAnswer("{}", 404)}, "SDKJob job-1 does not exist."},
      {{JsonAnswer("<html>gone</html>", 404)}, "SDKJob job-1 does not exist."},
      // One status record serves every poll: members an answer lacks keep
      // what an earlier answer brought.
      {{JsonAnswer(status("RUNNING", R"([{"message": "step 1"}])")),
        JsonAnswer(R"({"status": "FAILED"})")},
       "Generation Failed.\n[{step 1}]"},
      {{JsonAnswer(status("RUNNING", R"([{"message": "step 1"}])")),
        JsonAnswer("<html>oops</html>")},
       "Generation Error\nstep 1"},
      {{JsonAnswer("<html>oops</html>")}, "Generation Error\nGeneration Error"},
      {{JsonAnswer("<html>down</html>", 500)}, "Generation Error\nGeneration Error"},
  };
  int call = 0;
  for (const Case& c : cases) {
    const std::string base = "/call" + std::to_string(++call);
    for (const FakeAnswer& answer : c.answers) {
      service_.Answer("GET", base + std::string(kStatus), answer);
    }
    // A new client for each case, so messages kept from one case cannot turn up in the next.
    const util::Status waited = client(service_.Url(base))->WaitForSDKJobToFinish("job-1", kToken);
    ASSERT_FALSE(waited) << c.error;
    EXPECT_EQ(waited.error().message, c.error);
  }
}

TEST_F(SDKGenTest, JobIdIsBoldBlueAndOnePathSegment) {
  host::terminal::InitColorSupport(colorEnv("true"));
  // No answer is registered for this id, and the client treats the server's reply as it does a
  // 404. The wait therefore ends after a single poll.
  auto waited = client()->WaitForSDKJobToFinish("a/b", kToken);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "SDKJob \x1b[1;34ma/b\x1b[0m does not exist.");
  ASSERT_EQ(service_.Requests().size(), 1u);
  // With its slash unescaped, the id would become two path segments and name a different resource.
  EXPECT_EQ(service_.Requests()[0].target, "/sdkgen/api/generator/a%2Fb/status");
}

TEST_F(SDKGenTest, CookiesSetDuringTheWaitGoWithLaterPolls) {
  service_.Answer("GET", kStatus,
                  FakeAnswer{.body = status("RUNNING"),
                             .headers = {{"Set-Cookie", "route=node-7; Path=/; HttpOnly"}}});
  service_.Answer("GET", kStatus, 200, status("FINISHED"));
  ASSERT_TRUE(wait());
  const auto polls = service_.RequestsTo("GET", kStatus);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_FALSE(polls[0].HasHeader("Cookie"));
  // Only the name and value go back to the server; Path and HttpOnly are instructions to the
  // client.
  EXPECT_EQ(polls[1].Header("Cookie"), "route=node-7");
}

TEST_F(SDKGenTest, DownloadSavesTheArchiveWithMode0644) {
  service_.Answer("GET", "/files/pets.zip", answer(kZipBytes));
  auto saved = download(service_.Url("/files/pets.zip"));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, savedAs("pets.zip"));
  EXPECT_EQ(testing::ReadFile(*saved), kZipBytes);
  // Where the system keeps permission bits.
  if (const auto bits = testing::PermissionBits(*saved)) {
    EXPECT_EQ(*bits, 0644u);
  }
  // The archive is the only entry, so no temporary file stays behind after a successful download.
  EXPECT_EQ(entries(out_.path()), std::vector<std::string>{"pets.zip"});
  // Same origin as the service: the token goes along.
  EXPECT_EQ(service_.RequestsTo("GET", "/files/pets.zip")[0].Header("Authorization"), kToken);
}

TEST_F(SDKGenTest, DownloadReplacesAnExistingArchive) {
  testing::WriteFile(out_.path() / "pets.zip", "old archive");
  service_.Answer("GET", "/files/pets.zip", answer(kZipBytes));
  ASSERT_TRUE(download(service_.Url("/files/pets.zip")));
  EXPECT_EQ(testing::ReadFile(out_.path() / "pets.zip"), kZipBytes);
  EXPECT_EQ(entries(out_.path()), std::vector<std::string>{"pets.zip"});
}

TEST_F(SDKGenTest, TokenGoesOnlyToTheServicesOrigin) {
  // Another loopback address gives this server a different host, and so a different origin, from
  // the service's. The download must still succeed, just without the token.
  FakeService storage("127.0.0.2");
  storage.Answer("GET", "/pets.zip", answer(kZipBytes));
  ASSERT_TRUE(download(storage.Url("/pets.zip")));
  ASSERT_EQ(storage.Requests().size(), 1u);
  EXPECT_FALSE(storage.Requests()[0].HasHeader("Authorization"));
}

// Over https too: a host other than the service's never sees the token,
// even when it asks for one.
TEST_F(SDKGenTest, TokenGoesToNoOtherOriginOverHttpsEither) {
  testing::TempDir tls;
  const testing::TestCertificates certificates = testing::MakeTestCertificates(tls.path());
  FakeService storage(certificates.cert_path, certificates.key_path);
  // The 401 invites the client to send credentials. The single request asserted below shows that
  // it does not try again with the token.
  storage.Answer("GET", "/pets.zip", JsonAnswer(R"({"message":"who are you"})", 401));
  // The server's certificate is signed by the test's own authority. Without this setting the TLS
  // handshake would fail and no request would arrive to be checked.
  const auto trusting =
      host::http::NewCurlTransport(util::Environment({{"SSL_CERT_FILE", certificates.ca_path}}));
  auto saved = NewSDKGen(service_.Url(), trusting, [](nanoseconds) {})
                   ->DownloadSDK(job(storage.Url("/pets.zip")), out_.path().string(), "pets",
                                 "android", kToken);
  ASSERT_FALSE(saved);
  ASSERT_EQ(storage.Requests().size(), 1u);
  EXPECT_FALSE(storage.Requests()[0].HasHeader("Authorization"));
}

// Refused as soon as the answer announces more than 4 GiB: nothing is
// written and an earlier archive stays.
TEST_F(SDKGenTest, ArchiveLargerThanFourGiBIsRefused) {
  testing::RawServer huge([](const std::string&) {
    // 4294967297 is 4 × 1024³ + 1, one byte over the limit. The body itself is tiny, so the
    // refusal can only come from the announced length.
    return testing::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 4294967297\r\n\r\n" + kZipBytes};
  });
  testing::WriteFile(out_.path() / "pets.zip", "previous archive");
  auto saved = download(huge.Url("/pets.zip"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "The SDK archive is larger than 4 GiB, the largest size accepted; '" +
                savedAs("pets.zip") + "' was not saved.");
  EXPECT_EQ(testing::ReadFile(out_.path() / "pets.zip"), "previous archive");
  EXPECT_EQ(entries(out_.path()), std::vector<std::string>{"pets.zip"});
}

// A temporary file of the archive that no process holds any more was left
// by an interrupted run; the next download of the archive removes it.
TEST_F(SDKGenTest, DownloadRemovesWhatAnInterruptedOneLeft) {
  testing::WriteFile(out_.path() / ".pets.zip.part-Q1w2E3", "half an archive");
  // The temporary name contains the archive's own name, so this one belongs to other.zip and has
  // to survive a download of pets.zip.
  testing::WriteFile(out_.path() / ".other.zip.part-Q1w2E3", "another archive's");
  service_.Answer("GET", "/pets.zip", answer(kZipBytes));
  ASSERT_TRUE(download(service_.Url("/pets.zip")));
  EXPECT_EQ(entries(out_.path()), (std::vector<std::string>{".other.zip.part-Q1w2E3", "pets.zip"}));
}

TEST_F(SDKGenTest, DownloadFailures) {
  const std::string notComplete =
      "The SDK Gen job is not complete and is taking longer than expected.\nTry `";
  // Only a 200 whose body starts like a zip archive is accepted: a 201 with good bytes counts as
  // not complete, and an HTML page or an empty body is rejected despite its 200.
  struct Case {
    FakeAnswer answer;
    std::string error;  // the URL follows when it ends with "`"
  } cases[] = {
      {JsonAnswer(R"({"message": "no job"})", 404),
       "An SDK Generator error occurred. `Job does not exist`\nAdditional Errors:\n[]"},
      {JsonAnswer("{}", 500), notComplete},
      {answer(kZipBytes, 201), notComplete},
      {answer("<html>Sign in</html>", 200, "text/html"),
       "An unexpected error occurred.\nHTTP Status Code: 200\nError: [not a zip archive]"},
      {answer(""),
       "An unexpected error occurred.\nHTTP Status Code: 200\nError: "
       "[not a zip archive]"},
  };
  testing::WriteFile(out_.path() / "pets.zip", "previous archive");
  int call = 0;
  for (const Case& c : cases) {
    const std::string path = "/call" + std::to_string(++call) + "/pets.zip";
    service_.Answer("GET", path, c.answer);
    auto saved = download(service_.Url(path));
    ASSERT_FALSE(saved) << c.error;
    std::string expected = c.error;
    // The address differs from case to case, so the end of this message is put together here: "Try
    // `<url>` in a few minutes."
    if (expected == notComplete) expected += service_.Url(path) + "` in a few minutes.";
    EXPECT_EQ(saved.error().message, expected);
    // A failed download must leave the earlier archive as it was and add nothing beside it.
    EXPECT_EQ(testing::ReadFile(out_.path() / "pets.zip"), "previous archive");
    EXPECT_EQ(entries(out_.path()), std::vector<std::string>{"pets.zip"});
  }
  // None of these failures is retried; a pause belongs to the busy answer, 409, tested next.
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(SDKGenTest, DownloadAsksAgainAfterAPauseWhileTheJobIsBusy) {
  service_.Answer("GET", "/pets.zip", JsonAnswer("{}", 409));
  service_.Answer("GET", "/pets.zip", answer(kZipBytes));
  ASSERT_TRUE(download(service_.Url("/pets.zip")));
  EXPECT_EQ(pauses_, std::vector<nanoseconds>{std::chrono::seconds(2)});

  pauses_.clear();
  service_.Answer("GET", "/busy.zip", JsonAnswer("{}", 409));
  auto saved = download(service_.Url("/busy.zip"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "An unexpected error occurred.");
  EXPECT_EQ(service_.RequestsTo("GET", "/busy.zip").size(), 20u);
  // As many pauses as requests: the download pauses after its twentieth 409 as well, unlike the
  // status wait, which skips the pause after its last poll.
  EXPECT_EQ(pauses_.size(), 20u);
}

TEST_F(SDKGenTest, DownloadIntoAMissingDirectoryCannotBeSaved) {
  service_.Answer("GET", "/pets.zip", answer(kZipBytes));
  const std::string directory = out_.Join("missing");
  // The target directory is not created on demand, and the message names the final path, not that
  // of a temporary file.
  auto saved =
      client()->DownloadSDK(job(service_.Url("/pets.zip")), directory, "pets", "ios", kToken);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Unable to save the SDK file '" + directory +
                                       "/pets.zip':\nopen " + directory +
                                       "/pets.zip: no such file or directory");
}

TEST_F(SDKGenTest, CutDownloadLeavesTheExistingArchive) {
  testing::RawServer cut([](const std::string&) {
    // Announces 1000 bytes but delivers 23. They begin with the zip signature, so the content
    // looks right and only the missing length tells the client that the archive is incomplete.
    return testing::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kZipBytes};
  });
  testing::WriteFile(out_.path() / "pets.zip", "previous archive");
  auto saved = download(cut.Url("/pets.zip"));
  ASSERT_FALSE(saved);
  // Only the beginning is compared, because the text after it is the transport's own wording of
  // the cause.
  EXPECT_TRUE(saved.error().message.starts_with("An unexpected error occurred.\nError: [Get \"" +
                                                cut.Url("/pets.zip") + "\": "))
      << saved.error().message;
  EXPECT_EQ(testing::ReadFile(out_.path() / "pets.zip"), "previous archive");
  EXPECT_EQ(entries(out_.path()), std::vector<std::string>{"pets.zip"});
}

TEST_F(SDKGenTest, DownloadReportsProgress) {
  const std::string body = kZipBytes + std::string(300000, 'x');
  service_.Answer("GET", "/pets.zip", answer(body));
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  // client() passes no progress callback, so this test builds its own. The lambda writes to the
  // two locals by reference, and both outlive the client.
  auto sdkGen = NewSDKGen(
      service_.Url(), transport_, [](nanoseconds) {},
      [&](std::uint64_t received, std::uint64_t expected) {
        last = received;
        total = expected;
      });
  ASSERT_TRUE(sdkGen->DownloadSDK(job(service_.Url("/pets.zip")), out_.path().string(), "pets",
                                  "android", kToken));
  // The body is 23 + 300000 = 300023 bytes. The last report must reach that full size, and the
  // expected total must equal it.
  EXPECT_EQ(last, body.size());
  EXPECT_EQ(total, body.size());
}

// Passes requests on and keeps the overall time limit each one carried.
class TimeLimitRecorder final : public host::http::Transport {
 public:
  explicit TimeLimitRecorder(std::shared_ptr<host::http::Transport> inner)
      : inner_(std::move(inner)) {}
  util::Result<host::http::Response> Send(const host::http::Request& request) override {
    // Noted before the request is passed on, so a send that fails is recorded too.
    limits_.push_back(request.timeout_seconds);
    return inner_->Send(request);
  }
  const std::vector<long>& limits() const { return limits_; }

 private:
  std::shared_ptr<host::http::Transport> inner_;
  std::vector<long> limits_;
};

// A large archive may take longer than the ten minutes any other request
// gets: the download sets no overall limit.
TEST_F(SDKGenTest, DownloadSetsNoOverallTimeLimit) {
  service_.Answer("GET", "/pets.zip", answer(kZipBytes));
  auto recorder = std::make_shared<TimeLimitRecorder>(transport_);
  auto sdkGen = NewSDKGen(service_.Url(), recorder, [](nanoseconds) {});
  ASSERT_TRUE(sdkGen->DownloadSDK(job(service_.Url("/pets.zip")), out_.path().string(), "pets",
                                  "android", kToken));
  // A limit of 0 stands for none, and the single entry shows that the download took one request.
  EXPECT_EQ(recorder->limits(), std::vector<long>{0});
}

TEST(GetSdkFilenameTest, JoinsAndCleansSlashPaths) {
  // Directory and name are joined with `/` and then cleaned as text, without looking at the disk:
  // `out//sdk/../x` becomes `out/x`, and `../petstore` cancels `out`. An empty directory adds no
  // leading slash. A backslash is an ordinary character here, so `C:\sdk` stays whole.
  struct Case {
    std::string directory, name, path;
  } cases[] = {
      {"out", "petstore", "out/petstore.zip"},
      {"", "petstore", "petstore.zip"},
      {"./out/", "petstore", "out/petstore.zip"},
      {"out//sdk/../x", "petstore", "out/x/petstore.zip"},
      {"/tmp/", "petstore", "/tmp/petstore.zip"},
      {".", "petstore", "petstore.zip"},
      {"out", "../petstore", "petstore.zip"},
      {"C:\\sdk", "pets", "C:\\sdk/pets.zip"},
  };
  for (const Case& c : cases) {
    // The platform argument leaves no trace in the expected paths, so archives of the same name
    // for two platforms share one file.
    EXPECT_EQ(getSdkFilename(c.directory, c.name, "android"), c.path) << c.directory;
  }
}

}  // namespace
}  // namespace oxtel::plugin::api

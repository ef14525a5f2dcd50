// The retry layer over the real transport, against loopback servers that
// fail on purpose and then answer: what is sent again, how often, after
// which pauses (recorded, never slept), and downloads resumed to the same
// bytes.
#include "host/common/http/retrying_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "host/common/http/curl_transport.h"
#include "host/common/http/download_file.h"
#include "support/http_raw_server.h"
#include "support/temp_dir.h"

namespace oxtel::host::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::BindLoopback;
using testing::BoundSocket;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawReply;
using testing::RawServer;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

std::string StatusReply(long status, std::string extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extra_headers +
         "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// Pauses recorded instead of slept; `before_pause` runs first.
struct RecordingSleeper {
  std::vector<nanoseconds> pauses;
  std::function<void()> before_pause;

  util::Sleeper Sleeper() {
    return [this](nanoseconds pause) {
      if (before_pause) before_pause();
      pauses.push_back(pause);
    };
  }
};

RetryOptions Options(RecordingSleeper& sleeper, double share = 1.0) {
  return {.sleep = sleeper.Sleeper(), .random = [share] { return share; }};
}

std::shared_ptr<Transport> Retrying(RetryOptions options) {
  return NewRetryingTransport(NewCurlTransport(util::Environment(), {.low_speed_seconds = 1}),
                              std::move(options));
}

// A port that refuses connections until Listen(), then answers one request
// with 200 "ok".
class LateListener {
 public:
  LateListener() {
    const BoundSocket bound = BindLoopback(0);
    listener_ = bound.fd;
    port_ = bound.port;
  }
  ~LateListener() {
    stop_.Wake();
    if (thread_.joinable()) thread_.join();
    testing::CloseSocket(listener_);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  int served() const { return served_; }

  void Listen() {
    if (thread_.joinable()) return;
    testing::ListenOn(listener_, 4);
    thread_ = std::thread([this] {
      const testing::Socket connection = testing::AcceptUnlessWoken(listener_, stop_);
      if (connection == testing::kNoSocket) return;
      testing::ReadRequestHead(connection);
      ++served_;
      (void)testing::SendAll(connection, kOk);
      testing::CloseSocket(connection);
    });
  }

 private:
  testing::Socket listener_ = testing::kNoSocket;
  testing::SocketWake stop_;
  int port_ = 0;
  std::atomic<int> served_ = 0;
  std::thread thread_;
};

enum class Trouble { k503, kReset, kCutShort, kStalled, kTimedOut, kRefused, k404 };

// What the first answer is for each trouble; later ones are 200 "ok".
RawReply FirstReply(Trouble trouble) {
  switch (trouble) {
    case Trouble::k503:
      return {StatusReply(503)};
    case Trouble::kReset:
      return {.bytes = "", .reset = true};
    case Trouble::kCutShort:
      return {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc"};
    case Trouble::kStalled:
      return {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true};
    case Trouble::kTimedOut:
      return {"", true};
    case Trouble::k404:
      return {StatusReply(404)};
    case Trouble::kRefused:
      break;
  }
  return {kOk};
}

// Which request is sent again after which trouble: the server sees
// `requests` requests, and the outcome is 200 "ok" exactly when it saw two.
TEST(RetryingTransportTest, RetriesWhatIsSafeAfterTransientTroubleOnly) {
  const struct {
    Trouble trouble;
    std::string method;
    RetryKind kind;
    int requests;
  } cases[] = {
      // GET: every transient trouble, never a 4xx.
      {Trouble::k503, "GET", RetryKind::kByMethod, 2},
      {Trouble::kReset, "GET", RetryKind::kByMethod, 2},
      {Trouble::kCutShort, "GET", RetryKind::kByMethod, 2},
      {Trouble::kStalled, "GET", RetryKind::kByMethod, 2},
      {Trouble::kTimedOut, "GET", RetryKind::kByMethod, 2},
      {Trouble::kRefused, "GET", RetryKind::kByMethod, 2},
      {Trouble::k404, "GET", RetryKind::kByMethod, 1},
      // A GET the caller sends once (the job-status poll).
      {Trouble::k503, "GET", RetryKind::kNever, 1},
      {Trouble::kRefused, "GET", RetryKind::kNever, 1},
      // Other methods are sent once by default.
      {Trouble::k503, "POST", RetryKind::kByMethod, 1},
      {Trouble::kReset, "POST", RetryKind::kByMethod, 1},
      {Trouble::kRefused, "POST", RetryKind::kByMethod, 1},
      // A POST that changes nothing (validation) is like a GET.
      {Trouble::k503, "POST", RetryKind::kSafe, 2},
      {Trouble::kReset, "POST", RetryKind::kSafe, 2},
      {Trouble::kCutShort, "POST", RetryKind::kSafe, 2},
      // A submission: again only when none of it can have left.
      {Trouble::kRefused, "POST", RetryKind::kBeforeSend, 2},
      {Trouble::k503, "POST", RetryKind::kBeforeSend, 1},
      {Trouble::kReset, "POST", RetryKind::kBeforeSend, 1},
      {Trouble::kCutShort, "POST", RetryKind::kBeforeSend, 1},
      {Trouble::kTimedOut, "POST", RetryKind::kBeforeSend, 1},
  };
  for (const auto& c : cases) {
    const std::string label = c.method + " " + std::to_string(static_cast<int>(c.kind)) +
                              " trouble " + std::to_string(static_cast<int>(c.trouble));
    std::atomic<int> count = 0;
    RawServer server(
        [&](const std::string&) { return count++ == 0 ? FirstReply(c.trouble) : RawReply{kOk}; });
    server.ReadBodies();
    LateListener late;
    RecordingSleeper sleeper;
    sleeper.before_pause = [&late] { late.Listen(); };
    const auto transport = Retrying(Options(sleeper));
    const bool refused = c.trouble == Trouble::kRefused;
    Request request{.method = c.method,
                    .url = refused ? late.Url() : server.Url("/x"),
                    .timeout_seconds = c.trouble == Trouble::kTimedOut ? 1 : 600,
                    .retry = c.kind};
    const auto response = transport->Send(request);
    const int requests = refused ? 1 + late.served() : count.load();
    EXPECT_EQ(requests, c.requests) << label;
    EXPECT_EQ(sleeper.pauses.size(), static_cast<std::size_t>(c.requests - 1)) << label;
    if (c.requests == 2) {
      ASSERT_TRUE(response) << label << ": " << response.error().message;
      EXPECT_EQ(response->status, 200) << label;
      EXPECT_EQ(response->body, "ok") << label;
    } else if (response) {
      EXPECT_NE(response->status, 200) << label;
    }
  }
}

// A port that takes each connection and closes it at once: a TLS handshake
// that fails before any byte of the request left.
class HangUp {
 public:
  HangUp() {
    const BoundSocket bound = BindLoopback(8);
    listener_ = bound.fd;
    port_ = bound.port;
    thread_ = std::thread([this] {
      for (;;) {
        const testing::Socket connection = testing::AcceptUnlessWoken(listener_, stop_);
        if (connection == testing::kNoSocket) return;
        ++accepted_;
        testing::CloseSocket(connection);
      }
    });
  }
  ~HangUp() {
    stop_.Wake();
    thread_.join();
    testing::CloseSocket(listener_);
  }

  std::string HttpsUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/x"; }
  int accepted() const { return accepted_; }

 private:
  testing::Socket listener_ = testing::kNoSocket;
  testing::SocketWake stop_;
  int port_ = 0;
  std::atomic<int> accepted_ = 0;
  std::thread thread_;
};

// A failed TLS handshake sent nothing: a submission may go again, up to the
// attempts allowed; a request sent once by default is not.
TEST(RetryingTransportTest, FailedHandshakesSentNothing) {
  for (const auto& [kind, attempts] :
       {std::pair{RetryKind::kBeforeSend, 3}, std::pair{RetryKind::kByMethod, 1}}) {
    HangUp server;
    RecordingSleeper sleeper;
    const auto response =
        Retrying(Options(sleeper))
            ->Send(
                Request{.method = "POST", .url = server.HttpsUrl(), .body = "{}", .retry = kind});
    EXPECT_FALSE(response);
    EXPECT_EQ(sleeper.pauses.size(), static_cast<std::size_t>(attempts - 1));
    // The listener may not have taken the last connection yet when Send
    // returns; it took at least one per attempt but the last.
    EXPECT_GE(server.accepted(), attempts - 1);
  }
}

// Every transient status is asked again; the answer after the last attempt
// is returned as it is, after pauses of half a second doubling.
TEST(RetryingTransportTest, TransientStatusesAreAskedAgainUpToThreeTimes) {
  for (const long status : {408L, 429L, 500L, 502L, 503L, 504L}) {
    std::atomic<int> count = 0;
    RawServer server([&](const std::string&) {
      ++count;
      return RawReply{StatusReply(status)};
    });
    RecordingSleeper sleeper;
    const auto response = Retrying(Options(sleeper))->Send({.url = server.Url("/x")});
    ASSERT_TRUE(response) << status;
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(count, 3) << status;
    EXPECT_THAT(sleeper.pauses, ElementsAre(milliseconds(500), seconds(1))) << status;
  }
  for (const long status : {400L, 401L, 403L, 409L, 501L}) {
    std::atomic<int> count = 0;
    RawServer server([&](const std::string&) {
      ++count;
      return RawReply{StatusReply(status)};
    });
    RecordingSleeper sleeper;
    const auto response = Retrying(Options(sleeper))->Send({.url = server.Url("/x")});
    ASSERT_TRUE(response);
    EXPECT_EQ(count, 1) << status;
  }
}

// When the attempts are spent, the error is exactly the one a single
// attempt gives.
TEST(RetryingTransportTest, SpentAttemptsEndWithTheSingleFailuresText) {
  std::atomic<int> count = 0;
  RawServer server([&](const std::string&) {
    ++count;
    return FirstReply(Trouble::kCutShort);
  });
  const auto single = NewCurlTransport(util::Environment())->Send({.url = server.Url("/x")});
  ASSERT_FALSE(single);
  count = 0;
  RecordingSleeper sleeper;
  const auto retried = Retrying(Options(sleeper))->Send({.url = server.Url("/x")});
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error().message, single.error().message);
  EXPECT_EQ(count, 3);

  // Refused three times: also the text of one refusal.
  LateListener never;
  const auto refused_once = NewCurlTransport(util::Environment())->Send({.url = never.Url()});
  const auto refused = Retrying(Options(sleeper))->Send({.url = never.Url()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, refused_once.error().message);
  EXPECT_THAT(refused.error().message, HasSubstr("connection refused"));
}

// Full jitter: each pause is the random share of a ceiling that doubles up
// to eight seconds.
TEST(RetryingTransportTest, PausesDoubleUpToTheCapWithJitter) {
  RawServer server([](const std::string&) { return RawReply{StatusReply(503)}; });
  RecordingSleeper sleeper;
  RetryOptions options = Options(sleeper, 0.5);
  options.max_attempts = 6;
  options.first_pause = seconds(1);
  const auto response = Retrying(options)->Send({.url = server.Url("/x")});
  ASSERT_TRUE(response);
  EXPECT_THAT(sleeper.pauses,
              ElementsAre(milliseconds(500), seconds(1), seconds(2), seconds(4), seconds(4)));
}

TEST(RetryingTransportTest, RetryAfterIsHonouredUpToThirtySeconds) {
  // Wed, 21 Oct 2026 07:28:00 GMT
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 10 / 21) +
                   std::chrono::hours(7) + std::chrono::minutes(28);
  const struct {
    std::string retry_after;
    int requests;
    std::vector<nanoseconds> pauses;
  } cases[] = {
      {"3", 2, {seconds(3)}},
      {"30", 2, {seconds(30)}},
      {"0", 2, {seconds(0)}},
      {"Wed, 21 Oct 2026 07:28:10 GMT", 2, {seconds(10)}},
      {"Wed, 21 Oct 2026 07:27:00 GMT", 2, {seconds(0)}},
      {"31", 1, {}},
      {"99999999999999999999", 1, {}},
      {"Wed, 21 Oct 2026 07:28:31 GMT", 1, {}},
      {"soon", 2, {milliseconds(500)}},  // unreadable: the usual pause
  };
  for (const auto& c : cases) {
    std::atomic<int> count = 0;
    RawServer server([&](const std::string&) {
      return RawReply{count++ == 0 ? StatusReply(503, "Retry-After: " + c.retry_after + "\r\n")
                                   : kOk};
    });
    RecordingSleeper sleeper;
    RetryOptions options = Options(sleeper);
    options.now = [now] { return std::chrono::system_clock::time_point(now); };
    const auto response = Retrying(options)->Send({.url = server.Url("/x")});
    ASSERT_TRUE(response) << c.retry_after;
    EXPECT_EQ(count, c.requests) << c.retry_after;
    EXPECT_EQ(response->status, c.requests == 2 ? 200 : 503) << c.retry_after;
    EXPECT_EQ(sleeper.pauses, c.pauses) << c.retry_after;
  }
}

// The pauses of one transport (one run) share one budget of 60 seconds:
// twelve documents each answered 503 twice with "Retry-After: 30" pause 60
// seconds in all, and once the budget is spent an answer stands as it is;
// the same when the documents are asked for from several threads at once.
TEST(RetryingTransportTest, PausesShareOneBudgetPerTransport) {
  for (const bool concurrent : {false, true}) {
    std::mutex mutex;
    std::map<std::string, int> answered;  // per request line
    RawServer server([&](const std::string& head) {
      std::lock_guard lock(mutex);
      const int earlier = answered[head.substr(0, head.find("\r\n"))]++;
      return RawReply{earlier < 2 ? StatusReply(503, "Retry-After: 30\r\n") : kOk};
    });
    std::vector<nanoseconds> pauses;
    RetryOptions options{.sleep =
                             [&](nanoseconds pause) {
                               std::lock_guard lock(mutex);
                               pauses.push_back(pause);
                             },
                         .random = [] { return 1.0; }};
    const auto transport = Retrying(options);
    std::vector<long> statuses(12);
    const auto fetch = [&](int document) {
      const auto response = transport->Send({.url = server.Url("/doc" + std::to_string(document))});
      statuses[static_cast<std::size_t>(document)] = response ? response->status : 0;
    };
    if (concurrent) {
      std::vector<std::thread> threads;
      for (int document = 0; document < 12; ++document) threads.emplace_back(fetch, document);
      for (auto& thread : threads) thread.join();
    } else {
      for (int document = 0; document < 12; ++document) fetch(document);
    }
    EXPECT_THAT(pauses, ElementsAre(seconds(30), seconds(30))) << concurrent;
    for (const long status : statuses) EXPECT_TRUE(status == 200 || status == 503) << status;
    if (!concurrent) {
      EXPECT_EQ(statuses[0], 200);
      EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), 11);
    }
  }
}

// Backoff pauses are not drawn from the budget: a run that has spent it on
// Retry-After answers still retries a passing fault, as a long wait for a
// job must.
TEST(RetryingTransportTest, BackoffPausesAreNotTakenFromTheBudget) {
  std::atomic<int> count = 0;
  RawServer server([&](const std::string&) {
    return count++ % 2 == 0 ? RawReply{StatusReply(503, "")} : RawReply{kOk};
  });
  std::vector<nanoseconds> pauses;
  RetryOptions options{.pause_budget = std::chrono::seconds(1),
                       .sleep = [&](nanoseconds pause) { pauses.push_back(pause); },
                       .random = [] { return 1.0; }};
  const auto transport = Retrying(options);
  for (int request = 0; request < 5; ++request) {
    const auto response = transport->Send({.url = server.Url("/status")});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200) << request;
  }
  EXPECT_EQ(pauses.size(), 5u);
}

// A body is sent again as it was: bytes held in memory and a file read from
// its start again.
TEST(RetryingTransportTest, BodiesAreSentAgainWhole) {
  testing::TempDir dir;
  const std::string path = testing::WriteFile(dir.path() / "doc.yaml", std::string(70000, 'y'));
  for (const bool from_file : {false, true}) {
    std::atomic<int> count = 0;
    RawServer server([&](const std::string&) {
      return count++ == 0 ? FirstReply(Trouble::kReset) : RawReply{kOk};
    });
    server.ReadBodies();
    RecordingSleeper sleeper;
    Request request{.method = "POST", .url = server.Url("/v"), .retry = RetryKind::kSafe};
    if (from_file) {
      request.body_file = FileBody{.head = "<", .path = path, .tail = ">"};
    } else {
      request.body = "<" + std::string(70000, 'y') + ">";
    }
    const auto response = Retrying(Options(sleeper))->Send(request);
    ASSERT_TRUE(response) << response.error().message;
    const auto heads = server.Heads();
    ASSERT_EQ(heads.size(), 2u);
    for (const auto& head : heads) {
      EXPECT_TRUE(head.ends_with("\r\n\r\n<" + std::string(70000, 'y') + ">")) << from_file;
    }
  }
}

// The stand-in of a download service: `blob` under "/sdk.zip", each answer
// cut after the body reaches the next of `cuts` (absolute offsets), Range
// honoured when `ranges` and the If-Range validator matches `etag` (or
// `last_modified` when there is no ETag).
struct BlobServer {
  std::string blob{};
  std::vector<std::size_t> cuts{};
  bool ranges = true;
  std::string etag = "\"v1\"";
  std::string last_modified{};
  std::mutex mutex{};
  std::size_t body_bytes_sent = 0;
  std::vector<std::string> ranges_asked{};
  std::vector<std::string> if_ranges{};
  std::unique_ptr<RawServer> server{};

  static std::string HeaderIn(const std::string& head, const std::string& name) {
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }

  void Start() {
    server = std::make_unique<RawServer>([this](const std::string& head) {
      std::lock_guard lock(mutex);
      const std::string range = HeaderIn(head, "Range");
      const std::string if_range = HeaderIn(head, "If-Range");
      ranges_asked.push_back(range);
      if_ranges.push_back(if_range);
      const std::string validator = etag.empty() ? last_modified : etag;
      std::size_t from = 0;
      if (ranges && range.starts_with("bytes=") && (if_range.empty() || if_range == validator)) {
        from = std::stoul(range.substr(6));
      }
      std::string reply = from == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
      if (from != 0) {
        reply += "Content-Range: bytes " + std::to_string(from) + "-" +
                 std::to_string(blob.size() - 1) + "/" + std::to_string(blob.size()) + "\r\n";
      }
      if (ranges) reply += "Accept-Ranges: bytes\r\n";
      if (!etag.empty()) reply += "ETag: " + etag + "\r\n";
      if (!last_modified.empty()) reply += "Last-Modified: " + last_modified + "\r\n";
      reply +=
          "Content-Length: " + std::to_string(blob.size() - from) + "\r\nConnection: close\r\n\r\n";
      std::size_t to = blob.size();
      if (!cuts.empty()) {
        to = std::max(from, cuts.front());
        cuts.erase(cuts.begin());
      }
      reply += blob.substr(from, to - from);
      body_bytes_sent += to - from;
      return RawReply{reply};
    });
  }
};

std::string Blob(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::vector<std::string> FilesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Downloaded {
  util::Result<Response> response;
  std::vector<long> statuses_checked;
};

Downloaded Download(BlobServer& blob, const std::string& target,
                    std::uint64_t max_bytes = kMaxDownloadBytes) {
  RecordingSleeper sleeper;
  Downloaded result;
  Request request{.url = blob.server->Url("/sdk.zip"),
                  .download_to = target,
                  .max_download_bytes = max_bytes,
                  .accept_download = [&result](long status, const std::string&) -> util::Status {
                    result.statuses_checked.push_back(status);
                    return {};
                  }};
  result.response = Retrying(Options(sleeper))->Send(request);
  return result;
}

// A download cut at several points resumes where it stopped and ends with
// the service's bytes, none of them fetched twice.
TEST(RetryingTransportTest, CutDownloadsResumeToTheSameBytes) {
  const std::size_t size = 300000;
  const std::vector<std::vector<std::size_t>> cut_sets = {
      {1}, {size / 2}, {size - 1}, {1000, 1001}, {70000, 250000}};
  for (const auto& cuts : cut_sets) {
    for (const bool strong_etag : {true, false}) {
      BlobServer blob{.blob = Blob(size, 7), .cuts = cuts};
      if (!strong_etag) {
        blob.etag = "";
        blob.last_modified = "Tue, 20 Oct 2026 10:00:00 GMT";
      }
      blob.Start();
      testing::TempDir dir;
      const auto got = Download(blob, dir.Join("sdk.zip"));
      ASSERT_TRUE(got.response) << got.response.error().message;
      EXPECT_EQ(got.response->status, 200);
      EXPECT_THAT(got.statuses_checked, ElementsAre(200));
      EXPECT_TRUE(testing::ReadFile(dir.path() / "sdk.zip") == blob.blob) << cuts.front();
      EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"sdk.zip"});
      EXPECT_EQ(blob.body_bytes_sent, size) << cuts.front();
      ASSERT_EQ(blob.ranges_asked.size(), cuts.size() + 1);
      EXPECT_EQ(blob.ranges_asked[1], "bytes=" + std::to_string(cuts[0]) + "-");
      EXPECT_EQ(blob.if_ranges[1], strong_etag ? "\"v1\"" : "Tue, 20 Oct 2026 10:00:00 GMT");
    }
  }
}

// Without a way to ask for the rest (no Accept-Ranges, a weak ETag alone)
// or when the ETag changed, the download starts over and still ends whole.
TEST(RetryingTransportTest, DownloadsThatCannotResumeStartOver) {
  const std::size_t size = 200000;
  for (const int variant : {0, 1, 2, 3}) {
    BlobServer blob{.blob = Blob(size, 3), .cuts = {50000, 120000}};
    if (variant == 0) blob.ranges = false;
    if (variant == 1) blob.etag = "W/\"v1\"";
    if (variant == 3) blob.cuts = {0};  // headers only: nothing to resume from
    blob.Start();
    const std::string fresh = Blob(size, 4);
    if (variant == 2) blob.cuts = {50000};
    testing::TempDir dir;
    std::atomic<bool> changed = false;
    RecordingSleeper sleeper;
    if (variant == 2) {
      sleeper.before_pause = [&] {
        std::lock_guard lock(blob.mutex);
        blob.blob = fresh;
        blob.etag = "\"v2\"";
        changed = true;
      };
    }
    Request request{.url = blob.server->Url("/sdk.zip"), .download_to = dir.Join("sdk.zip")};
    const auto response = Retrying(Options(sleeper))->Send(request);
    ASSERT_TRUE(response) << variant << ": " << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(testing::ReadFile(dir.path() / "sdk.zip") == (changed ? fresh : blob.blob))
        << variant;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"sdk.zip"}) << variant;
    if (variant != 2) {
      for (const auto& range : blob.ranges_asked) EXPECT_EQ(range, "") << variant;
    } else {
      EXPECT_EQ(blob.if_ranges[1], "\"v1\"");
    }
  }
}

// A 206 from another offset fails; the cap holds over the whole file; the
// previous target stays and no temporary file is left.
TEST(RetryingTransportTest, ResumedDownloadsThatDoNotFitFail) {
  const std::size_t size = 100000;
  {
    std::atomic<int> count = 0;
    const std::string body = Blob(size, 6);
    RawServer wrong([&](const std::string&) {
      if (count++ == 0) {
        return RawReply{
            "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: \"a\"\r\nContent-Length: " +
            std::to_string(size) + "\r\nConnection: close\r\n\r\n" + body.substr(0, 40000)};
      }
      return RawReply{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" +
                      std::to_string(size - 1) + "/" + std::to_string(size) +
                      "\r\nContent-Length: " + std::to_string(size) +
                      "\r\nConnection: close\r\n\r\n" + body};
    });
    testing::TempDir dir;
    testing::WriteFile(dir.path() / "sdk.zip", "old");
    RecordingSleeper sleeper;
    const auto response =
        Retrying(Options(sleeper))
            ->Send({.url = wrong.Url("/sdk.zip"), .download_to = dir.Join("sdk.zip")});
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message, HasSubstr("did not continue at byte 40000"));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"sdk.zip"});
    EXPECT_EQ(testing::ReadFile(dir.path() / "sdk.zip"), "old");
  }
  {
    // The first answer announces no length (chunks cut short), the rest
    // would take the file past the cap.
    std::atomic<int> count = 0;
    const std::string body = Blob(size, 8);
    RawServer capped([&](const std::string&) {
      if (count++ == 0) {
        return RawReply{
            "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: \"a\"\r\nTransfer-Encoding: "
            "chunked\r\nConnection: close\r\n\r\nea60\r\n" +
            body.substr(0, 60000) + "\r\n"};
      }
      return RawReply{"HTTP/1.1 206 Partial Content\r\nETag: \"a\"\r\nContent-Range: bytes 60000-" +
                      std::to_string(size - 1) + "/" + std::to_string(size) +
                      "\r\nContent-Length: 40000\r\nConnection: close\r\n\r\n" +
                      body.substr(60000)};
    });
    testing::TempDir dir;
    RecordingSleeper sleeper;
    const auto response = Retrying(Options(sleeper))
                              ->Send({.url = capped.Url("/sdk.zip"),
                                      .download_to = dir.Join("sdk.zip"),
                                      .max_download_bytes = size - 1});
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message, HasSubstr(DownloadTooLarge(size - 1)));
    EXPECT_EQ(response.error().kind, util::ErrorKind::kTooLarge);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(FilesIn(dir.path()).empty());
  }
}

// A 206 that is not the rest of the version begun (another validator, none,
// or an answer to an attempt that asked for the whole file) is never
// appended: the download fails and the earlier target stays.
TEST(RetryingTransportTest, ResumedDownloadsNeverSpliceTwoVersions) {
  const std::size_t size = 100000;
  const std::string total = std::to_string(size);
  const struct {
    std::string label;
    std::string first;   // headers of the 200 cut at 40000 bytes
    std::string second;  // headers of the 206 from byte 40000
    std::string cause;
  } cases[] = {
      {"another ETag", "Accept-Ranges: bytes\r\nETag: \"v1\"\r\n", "ETag: \"v2\"\r\n",
       "another version"},
      {"no validator", "Accept-Ranges: bytes\r\nETag: \"v1\"\r\n", "", "another version"},
      {"another date", "Accept-Ranges: bytes\r\nLast-Modified: Tue, 20 Oct 2026 10:00:00 GMT\r\n",
       "Last-Modified: Wed, 21 Oct 2026 10:00:00 GMT\r\n", "another version"},
      {"no range asked", "ETag: \"v1\"\r\n", "ETag: \"v1\"\r\n", "asked for no range"},
  };
  for (const auto& c : cases) {
    const std::string v1 = Blob(size, 11);
    const std::string v2 = Blob(size, 12);
    std::atomic<int> count = 0;
    RawServer server([&](const std::string&) {
      if (count++ == 0) {
        return RawReply{"HTTP/1.1 200 OK\r\n" + c.first + "Content-Length: " + total +
                        "\r\nConnection: close\r\n\r\n" + v1.substr(0, 40000)};
      }
      return RawReply{"HTTP/1.1 206 Partial Content\r\n" + c.second +
                      "Content-Range: bytes 40000-" + std::to_string(size - 1) + "/" + total +
                      "\r\nContent-Length: 60000\r\nConnection: close\r\n\r\n" + v2.substr(40000)};
    });
    testing::TempDir dir;
    testing::WriteFile(dir.path() / "pets.zip", "old");
    RecordingSleeper sleeper;
    const auto response =
        Retrying(Options(sleeper))
            ->Send({.url = server.Url("/pets.zip"), .download_to = dir.Join("pets.zip")});
    EXPECT_EQ(count, 2) << c.label;
    if (response) {
      ADD_FAILURE() << c.label << ": spliced with status " << response->status;
      continue;
    }
    EXPECT_THAT(response.error().message, HasSubstr(c.cause)) << c.label;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"pets.zip"}) << c.label;
    EXPECT_EQ(testing::ReadFile(dir.path() / "pets.zip"), "old") << c.label;
  }
}

}  // namespace
}  // namespace oxtel::host::http

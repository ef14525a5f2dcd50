/*
 * Repeats requests through an inner transport until an outcome is final. Send runs the loop: it
 * sends an attempt, lets PauseAfter judge the outcome, charges a pause the service asked for to
 * the shared budget, reports it, sleeps and goes round again. Downloads that may be repeated carry
 * a PartialDownload from attempt to attempt, so that a later one can ask for the missing bytes.
 * The budget and the random engine are shared by concurrent Sends, hence the atomic and the mutex;
 * the rest of the loop's state is local to one Send.
 */
#include "host/common/http/retrying_transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "host/common/http/download_file.h"
#include "util/strings.h"

namespace oxtel::host::http {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

bool HasHeader(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [name](const Header& header) {
    return util::EqualFoldAscii(header.name, name);
  });
}

// Digits only, at most `width` of them (all of them when 0).
std::optional<int> Number(std::string_view text, std::size_t width = 0) {
  // A nonzero `width` demands exactly that many digits. Nine digits at most keep the value within
  // a 32-bit int.
  if (text.empty() || (width != 0 && text.size() != width) || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as a point in time.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto comma = text.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  // The weekday before the comma is dropped unchecked.
  text.remove_prefix(comma + 2);
  // "06 Nov 1994 08:49:37 GMT"
  if (text.size() != 24 || text[2] != ' ' || text[6] != ' ' || text[11] != ' ' || text[14] != ':' ||
      text[17] != ':' || text.substr(20) != " GMT") {
    return std::nullopt;
  }
  const auto day = Number(text.substr(0, 2), 2);
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(3, 3));
  const auto year = Number(text.substr(7, 4), 4);
  const auto hour = Number(text.substr(12, 2), 2);
  const auto minute = Number(text.substr(15, 2), 2);
  const auto second = Number(text.substr(18, 2), 2);
  // Second 60 is let through for leap seconds; 23:59:60 comes out as the following midnight.
  if (!day || month == kMonths.end() || !year || !hour || !minute || !second || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{
      std::chrono::year(*year),
      std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
      std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the month does not have, such as 31 Feb.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         seconds(*second);
}

class RetryingTransport final : public Transport {
 public:
  RetryingTransport(std::shared_ptr<Transport> inner, RetryOptions options)
      : inner_(std::move(inner)), options_(std::move(options)) {}

  util::Result<Response> Send(const Request& request) override {
    const RetryKind kind = RetryKindOf(request);
    // Passed straight on, with no copy of the request and no on_retry call.
    if (kind == RetryKind::kNever || options_.max_attempts <= 1) return inner_->Send(request);

    // A copy, because later attempts change its headers while `request` must keep the caller's
    // own.
    Request attempt = request;
    // A download that may be asked again keeps what it received, unless the
    // caller asks for a range of its own.
    const bool resumes = kind == RetryKind::kSafe && !request.download_to.empty() &&
                         !request.resume && !HasHeader(request.headers, "Range");
    if (resumes) attempt.resume = std::make_shared<PartialDownload>();

    for (int number = 1;; ++number) {
      if (resumes && number > 1) AskForTheRest(request, attempt);
      auto outcome = inner_->Send(attempt);
      bool asked = false;
      // The last permitted attempt gets no pause, which makes its outcome final whatever it was.
      auto pause =
          number < options_.max_attempts ? PauseAfter(outcome, kind, number, asked) : std::nullopt;
      // Only pauses from Retry-After are charged; backoff pauses leave `asked` false and skip the
      // budget.
      if (pause && asked && !TakeFromBudget(*pause)) pause.reset();
      if (!pause) {
        // A number above 1 means at least one pause was reported, so the listener is told that the
        // waiting is over.
        if (number > 1 && options_.on_retry) options_.on_retry(std::nullopt);
        // The caller asked for the whole file and now has it, so the 206 of the last piece gives
        // way to the status of the answer that began the download.
        if (outcome && resumes && attempt.resume->resumed && outcome->status == 206) {
          outcome->status = attempt.resume->status;
        }
        return outcome;
      }
      if (options_.on_retry) {
        options_.on_retry(
            RetryNotice{.delay = *pause,
                        .status = outcome ? outcome->status : 0,
                        .fault = outcome ? util::ErrorKind::kOther : outcome.error().kind,
                        .attempt = number});
      }
      options_.sleep(*pause);
    }
  }

 private:
  // The pause before attempt `number` + 1, or nullopt when `outcome` is final;
  // `asked_for` tells whether the service asked for it (Retry-After).
  std::optional<nanoseconds> PauseAfter(const util::Result<Response>& outcome, RetryKind kind,
                                        int number, bool& asked_for) {
    if (!outcome) {
      const util::ErrorKind fault = outcome.error().kind;
      if (!util::IsTransientFault(fault)) return std::nullopt;
      // A request that is not kSafe is repeated only if the fault shows that nothing was sent.
      if (kind != RetryKind::kSafe && !util::NothingWasSent(fault)) return std::nullopt;
      return Backoff(number);
    }
    // An answer proves that the request arrived, so only kSafe requests go on from here.
    if (kind != RetryKind::kSafe || !IsTransientStatus(outcome->status)) return std::nullopt;
    const std::string asked(util::TrimSpace(outcome->HeaderValue("Retry-After")));
    if (!asked.empty()) {
      const auto now = options_.now ? options_.now() : std::chrono::system_clock::now();
      if (auto wait = ParseRetryAfter(asked, now)) {
        // A longer wait is not shortened to the limit; the answer becomes final. A value that
        // cannot be parsed falls through to the backoff instead.
        if (*wait > options_.longest_retry_after) return std::nullopt;
        asked_for = true;
        return *wait;
      }
    }
    return Backoff(number);
  }

  // Whether `pause` fits in what is left of the budget, which it then uses.
  bool TakeFromBudget(nanoseconds pause) {
    nanoseconds::rep left = budget_left_.load();
    do {
      if (pause.count() > left) return false;
    } while (!budget_left_.compare_exchange_weak(left, left - pause.count()));
    return true;
  }

  // A random share of first_pause * 2^(number - 1), at most longest_pause.
  nanoseconds Backoff(int number) {
    nanoseconds ceiling = options_.first_pause;
    // Stopping at the limit also keeps the doubling from overflowing. With 500 ms and 8 s, attempt
    // 3 has a ceiling of 2 s, and attempt 6 stays at 8 s.
    for (int doubled = 1; doubled < number && ceiling < options_.longest_pause; ++doubled) {
      ceiling *= 2;
    }
    ceiling = std::min(ceiling, options_.longest_pause);
    double share = Random();
    share = std::clamp(share, 0.0, 1.0);
    return nanoseconds(static_cast<nanoseconds::rep>(static_cast<double>(ceiling.count()) * share));
  }

  double Random() {
    // Called outside the lock, so a supplied function must stand concurrent calls when several
    // threads send.
    if (options_.random) return options_.random();
    std::lock_guard lock(random_mutex_);
    if (!engine_) engine_.emplace(std::random_device{}());
    return std::uniform_real_distribution<double>(0.0, 1.0)(*engine_);
  }

  // The headers of the next attempt of a download: the request's own, and a
  // range from the bytes already held when the service allows one.
  static void AskForTheRest(const Request& request, Request& attempt) {
    // Starting from the original headers keeps range headers of earlier attempts from piling up.
    attempt.headers = request.headers;
    attempt.resume->AskForTheRest(attempt.headers);
  }

  const std::shared_ptr<Transport> inner_;
  const RetryOptions options_;
  // What the Retry-After pauses of all Sends may still take.
  std::atomic<nanoseconds::rep> budget_left_{options_.pause_budget.count()};
  std::mutex random_mutex_;
  std::optional<std::mt19937_64> engine_;
};

}  // namespace

bool IsTransientStatus(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

std::optional<seconds> ParseRetryAfter(std::string_view value,
                                       std::chrono::system_clock::time_point now) {
  value = util::TrimSpace(value);
  if (!value.empty() &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More than nine digits: far beyond any limit.
    const auto count = Number(value);
    // The maximum exceeds any lower longest_retry_after, so PauseAfter then treats the answer as
    // final.
    return count ? seconds(*count) : seconds::max();
  }
  auto date = ParseHttpDate(value);
  if (!date) return std::nullopt;
  if (*date <= now) return seconds(0);
  // Rounded up so that the retry does not come before the date: 1.2 s left gives 2 s.
  return std::chrono::ceil<seconds>(*date - now);
}

std::shared_ptr<Transport> NewRetryingTransport(std::shared_ptr<Transport> inner,
                                                RetryOptions options) {
  // Send calls `sleep` without testing it, so an empty one is replaced here.
  if (!options.sleep) options.sleep = util::SleepFor;
  return std::make_shared<RetryingTransport>(std::move(inner), std::move(options));
}

}  // namespace oxtel::host::http

// Sending a request again after a transient fault: a transport that wraps
// another one and repeats what is safe to repeat (Request::retry), pausing
// between attempts, and resumes a download cut short where it stopped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "host/common/http/transport.h"
#include "util/sleeper.h"

namespace oxtel::host::http {

// One pause before a request is sent again.
struct RetryNotice {
  std::chrono::nanoseconds delay{};  // the pause before the next attempt
  long status = 0;                   // the answer's status; 0 when the request failed
  util::ErrorKind fault = util::ErrorKind::kOther;  // the kind of the failure when `status` is 0
  int attempt = 0;                                  // the attempt that just ended, from 1
};

struct RetryOptions {
  // Attempts in all, the first one included.
  int max_attempts = 3;
  // The pause after the first failed attempt doubles after each further one
  // up to `longest_pause`; each pause is a random share of that (full jitter).
  std::chrono::nanoseconds first_pause = std::chrono::milliseconds(500);
  std::chrono::nanoseconds longest_pause = std::chrono::seconds(8);
  // A Retry-After answer is waited for instead, when it asks for at most this
  // long; one that asks for longer ends the attempts with that answer.
  std::chrono::seconds longest_retry_after = std::chrono::seconds(30);
  // The pauses that answers ask for (Retry-After) of every request sent
  // through the transport take at most this long together: a pause that does
  // not fit in what is left is not taken, and the outcome before it stands.
  // Backoff pauses are bounded by `longest_pause` and the attempts alone, so
  // that a long wait for a job keeps its retries.
  std::chrono::nanoseconds pause_budget = std::chrono::seconds(60);
  // Pauses the sending thread (never empty).
  util::Sleeper sleep = util::SleepFor;
  // A number in [0, 1): the share of the pause taken. Empty: a random one.
  std::function<double()> random{};
  // The time against which a Retry-After date is read. Empty: the clock.
  std::function<std::chrono::system_clock::time_point()> now{};
  // When set: called with the notice just before each pause, and with
  // nullopt once a request that paused has its final outcome. Called on the
  // sending thread.
  std::function<void(const std::optional<RetryNotice>&)> on_retry{};
};

// Forwards every request to `inner` and sends it again, at most
// `options.max_attempts` times in all, when the attempt
// - failed with a transient fault (util::IsTransientFault) and the
//   request is RetryKind::kSafe, or is kBeforeSend and no byte of it left;
// - was answered 408, 429, 500, 502, 503 or 504 and the request is kSafe.
// Anything else, the last attempt's outcome, and an outcome whose Retry-After
// pause the budget (RetryOptions::pause_budget, one for the transport's whole life:
// make one transport per run) no longer covers, is returned as it is (the
// same error text a single failure gives). RetryKind::kByMethod counts as
// kSafe for GET and HEAD and as kNever otherwise. A body is sent again as it
// was (a Request::body_file is read again from its start).
//
// A download (Request::download_to) that is kSafe keeps its temporary file
// across the attempts: when the answer that began it said
// "Accept-Ranges: bytes" and gave a strong ETag or a Last-Modified date, the
// next attempt asks for the rest (Range, If-Range); otherwise, or when the
// service answers 200, the file starts over. A 206 is appended only when it
// is the rest of the same version (PartialDownload::Continue); any other
// 206 fails the download. The answer that completes a resumed download is
// reported with the status of the one that began it.
//
// REQUIRES: `inner` not null. Thread-safe when `inner` is.
std::shared_ptr<Transport> NewRetryingTransport(std::shared_ptr<Transport> inner,
                                                RetryOptions options = {});

// Whether an answer with `status` may be asked again.
bool IsTransientStatus(long status);

// The pause a Retry-After value asks for: a number of seconds, or an HTTP
// date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") read against `now`
// (a date already past asks for none). nullopt when it is neither.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace oxtel::host::http

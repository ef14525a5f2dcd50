// What a failed libcurl transfer was, told by libcurl's code and the
// handle's record of the transfer: its kind, for the layers that decide
// whether to send it again, and its cause in words for the user.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "host/common/http/transport.h"
#include "host/common/http/url.h"
#include "util/result.h"

namespace oxtel::host::http {

// What the transport knows of a transfer that failed with `code`.
struct FailedTransfer {
  CURLcode code = CURLE_OK;
  std::string_view error_buffer{};   // libcurl's own words, possibly empty
  const UrlParts* target = nullptr;  // the URL of the hop (not null)
  // The time the request had left when the transfer started, in
  // milliseconds (0 for no limit), and its overall limit in seconds.
  long remaining_ms = 0;
  long timeout_seconds = 0;
  // Why the transport's own callbacks stopped the transfer, if they did.
  bool out_of_memory = false;
  std::string_view write_error{};
  util::ErrorKind write_error_kind = util::ErrorKind::kOther;
};

// The kind and the cause ("connection refused", "transfer too slow: less
// than 1 KiB per second for 60 seconds", ...) of `transfer`, as `easy` ran
// it under `options`; the cause never holds the URL's credentials. Decided
// by libcurl's code, never by the text of its words.
util::Error TransferFailure(CURL* easy, const FailedTransfer& transfer,
                            const TransportOptions& options);

// "timed out: no complete response within 10 minutes": the cause of a
// request whose time ran out between its hops.
std::string TimedOutCause(long timeout_seconds);

}  // namespace oxtel::host::http

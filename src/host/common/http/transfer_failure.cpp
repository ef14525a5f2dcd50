/*
 * Turns a failed libcurl transfer into an error with a kind and a message. The two are worked out
 * separately from the same result code, each asking the handle for its OS error number and
 * timings, so the handle must still hold the record of that transfer. A code added to one switch
 * needs a look at the other: without a case of its own it becomes kOther in the kind and libcurl's
 * general text in the message.
 */
#include "host/common/http/transfer_failure.h"

#include "host/common/http/curl_loader.h"
#include "util/os/error.h"
#include "util/strings.h"

namespace oxtel::host::http {
namespace {

// The system's text for the error number libcurl reports, in lower case to
// read well after a colon ("connection refused").
std::string ErrnoText(long error) {
  return util::os::ErrorFromNumber(static_cast<int>(error)).text;
}

std::string Seconds(long count) {
  return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// 600 -> "10 minutes", 90 -> "90 seconds".
std::string Duration(long seconds) {
  // The lower bound keeps 0 from reading "0 minutes". There is no unit above minutes: 3600 gives
  // "60 minutes".
  if (seconds < 60 || seconds % 60 != 0) return Seconds(seconds);
  const long minutes = seconds / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// 1024 -> "1 KiB", 100 -> "100 bytes".
std::string Bytes(long count) {
  // Only exact multiples are converted: 1536 stays "1536 bytes".
  if (count >= 1024 && count % 1024 == 0) return std::to_string(count / 1024) + " KiB";
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

util::ErrorKind KindOf(CURL* easy, const FailedTransfer& transfer) {
  using util::ErrorKind;
  // A callback of the transport stopped the transfer and gave its reason, so its kind says more
  // than libcurl's code. Without a text, a write error ends as kOther below.
  if (transfer.code == CURLE_WRITE_ERROR && !transfer.write_error.empty()) {
    return transfer.write_error_kind;
  }
  // A pretransfer time of 0 means the transfer never got as far as being ready to send, which is
  // how a connect time-out is told from a later one.
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  switch (transfer.code) {
    case CURLE_COULDNT_CONNECT:
      return util::os::ErrorFromNumber(static_cast<int>(os_error)).kind == ErrorKind::kRefused
                 ? ErrorKind::kRefused
                 : ErrorKind::kOther;
    // Name lookup and the TLS handshake come before the request, so there was no usable connection
    // yet.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
      return ErrorKind::kNotConnected;
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl uses one code for a slow transfer and for an expired limit; here the start of its
      // message tells them apart.
      if (transfer.error_buffer.starts_with("Operation too slow")) return ErrorKind::kStalled;
      return pretransfer != 0 ? ErrorKind::kTimedOut : ErrorKind::kConnectTimedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return ErrorKind::kReset;
    case CURLE_PARTIAL_FILE:
      return ErrorKind::kCutShort;
    default:
      return ErrorKind::kOther;
  }
}

std::string CauseOf(CURL* easy, const FailedTransfer& transfer, const TransportOptions& options) {
  const UrlParts& target = *transfer.target;
  std::string detail(transfer.error_buffer);
  // libcurl's own texts seldom name the URL, but never let one carry the
  // user's credentials into an error.
  if (!target.userinfo.empty()) detail = util::ReplaceAll(detail, target.userinfo, "***");
  // An empty libcurl text leaves the phrase bare, without a dangling colon.
  const auto with_detail = [&detail](std::string text) {
    return detail.empty() ? text : text + ": " + detail;
  };
  // 0 means no system error was recorded; the cases below then fall back on libcurl's words.
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  switch (transfer.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "cannot resolve host name " + util::Quote(target.host);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "cannot resolve the host name of the proxy";
    case CURLE_COULDNT_CONNECT:
      return os_error != 0 ? ErrnoText(os_error) : with_detail("cannot connect");
    case CURLE_OPERATION_TIMEDOUT: {
      if (detail.starts_with("Operation too slow")) {
        return "transfer too slow: less than " + Bytes(options.low_speed_bytes) +
               " per second for " + Seconds(options.low_speed_seconds);
      }
      // Told apart by which limit was the shorter: libcurl gives the
      // connection the smaller of its own limit and what is left of the
      // request's, the rest of the transfer what is left of the request's.
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      // With a connect limit of 30 seconds and 600000 ms left, a connection never made is blamed
      // on the 30000 ms connect limit. With only 12000 ms left the request's own limit ran out
      // first, so the overall time-out is named, although KindOf still gives kConnectTimedOut.
      const long connect_ms = options.connect_timeout_seconds * 1000;
      const long remaining_ms = transfer.remaining_ms;
      if (pretransfer == 0 && (remaining_ms == 0 || remaining_ms >= connect_ms)) {
        return "no connection within " + Seconds(options.connect_timeout_seconds) +
               " (connect time-out)";
      }
      // The message names the request's whole limit, not what was left of it for this hop. A
      // request without a limit gets libcurl's words.
      if (remaining_ms != 0) return TimedOutCause(transfer.timeout_seconds);
      return with_detail("timed out");
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return with_detail("TLS certificate verification failed");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return with_detail("TLS handshake failed");
    case CURLE_RECV_ERROR:
      return os_error != 0 ? "receiving the response failed: " + ErrnoText(os_error)
                           : with_detail("receiving the response failed");
    case CURLE_SEND_ERROR:
      return os_error != 0 ? "sending the request failed: " + ErrnoText(os_error)
                           : with_detail("sending the request failed");
    case CURLE_PARTIAL_FILE: {
      curl_off_t received = 0;
      // -1 stands for an unknown length and leaves the counts out; 512 received of 2048 adds "(512
      // of 2048 bytes)".
      curl_off_t expected = -1;
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
      curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
      std::string text = "the connection closed before the whole response body arrived";
      if (expected >= 0) {
        text += " (" + std::to_string(received) + " of " + std::to_string(expected) + " bytes)";
      }
      return text;
    }
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without sending a response";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return with_detail("malformed response from the server");
    case CURLE_BAD_CONTENT_ENCODING:
      return with_detail("cannot decode the response body");
    case CURLE_WRITE_ERROR:
      // Running out of memory is reported first, even when write_error holds a text.
      if (transfer.out_of_memory) return "out of memory while receiving the response";
      return transfer.write_error.empty() ? with_detail("cannot store the response body")
                                          : std::string(transfer.write_error);
    case CURLE_URL_MALFORMAT:
      return "malformed URL";
    case CURLE_OUT_OF_MEMORY:
      // libcurl also gives this code, without words, for a response header
      // line longer than it accepts (100 KB), the likely cause by far.
      return with_detail(
          "receiving the response failed: a header line is too long, or memory ran out");
    default: {
      std::string text = curl_easy_strerror(transfer.code);
      // Lower case lets the text follow a colon: 'F' (70) plus 32 is 'f' (102).
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] + 32);
      }
      return with_detail(text);
    }
  }
}

}  // namespace

util::Error TransferFailure(CURL* easy, const FailedTransfer& transfer,
                            const TransportOptions& options) {
  return util::Error{.kind = KindOf(easy, transfer), .message = CauseOf(easy, transfer, options)};
}

// CauseOf uses this too, so a time-out reads the same during a hop and between hops.
std::string TimedOutCause(long timeout_seconds) {
  return "timed out: no complete response within " + Duration(timeout_seconds);
}

}  // namespace oxtel::host::http

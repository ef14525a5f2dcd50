// The one seam between the program and the network: a request goes in, the
// final response (or a finished error text) comes out. Service clients build
// a fresh Request per call; tests wrap or replace the Transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/http/encoding.h"
#include "util/result.h"

namespace oxtel::host::http {

// How a request may be sent again after a transient fault (see
// retrying_transport.h).
enum class RetryKind {
  kByMethod,    // GET and HEAD as kSafe, every other method as kNever
  kSafe,        // sending it twice changes nothing: retried after any transient fault
  kBeforeSend,  // retried only when no byte of it can have left (connection refused)
  kNever,       // sent once, whatever happens
};

class PartialDownload;  // download_file.h

// Every member of these records has an initializer, so that a designated
// initializer may name only what it needs without a compiler warning.

struct Header {
  std::string name{};
  std::string value{};

  friend bool operator==(const Header&, const Header&) = default;
};

// The first value of header `name` in `headers` (ASCII case-insensitive);
// "" when absent.
std::string HeaderValue(const std::vector<Header>& headers, std::string_view name);

// A response body held in memory may grow to this many bytes after decoding,
// unless the request allows more (Request::max_body_bytes).
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{32} << 20;

// A body streamed to Request::download_to may have this many bytes after
// decoding, unless the request says otherwise.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{4} << 30;

// The bytes of a request body. Copies share them: a wrapper that resends a
// request with another header copies the request, never its body.
class Body {
 public:
  Body() = default;
  Body(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  Body(const char* bytes) : Body(std::string(bytes)) {}
  explicit operator bool() const { return bytes_ != nullptr; }
  const std::string& operator*() const { return *bytes_; }
  const std::string* operator->() const { return bytes_.get(); }
  std::string value_or(std::string fallback) const { return bytes_ ? *bytes_ : fallback; }

 private:
  std::shared_ptr<const std::string> bytes_;
};

struct Request {
  // An HTTP token such as GET or POST. Only GET follows redirects; any other
  // method returns a 3xx response as it is.
  std::string method = "GET";
  // Absolute http:// or https:// URL. Bytes a request line cannot carry (a
  // blank, say) are percent-encoded on the way out; existing escapes stay.
  std::string url{};
  // Sent in order. Names must be HTTP tokens and values must not hold CR, LF
  // or NUL: a request that breaks this is refused before any connection.
  // Authorization and Cookie go only to the origin (scheme, host, port) of
  // `url`, never to another one that a redirect leads to.
  std::vector<Header> headers{};
  // Appended to the query of `url` after what it already has, form-encoded.
  std::vector<FormField> query{};
  // Sent as it is with the first request (never along a redirect); set the
  // Content-Type header yourself (none is added).
  Body body{};
  // When set and `body` is not: the body is read from disk while it is sent
  // (FileBody::head, the file's bytes, FileBody::tail) with a Content-Length
  // of their total, so that a large file is never held in memory. The file is
  // opened before any connection: one that cannot be opened fails the
  // request with "open <path>: <reason>" as the cause. A file that becomes
  // shorter while it is sent fails the request; bytes appended meanwhile are
  // not sent. See EncodeMultipartFile for a file sent as a form.
  std::optional<FileBody> body_file{};
  // When not empty: the body of a 2xx final response is streamed into this
  // file (created or replaced with mode 0644) instead of Response::body. The
  // file appears only after the whole body arrived; a failed transfer leaves
  // the previous file, if any, untouched and no partial file behind. A non-2xx
  // body still arrives in Response::body.
  std::string download_to{};
  // The most bytes the file of `download_to` may receive: a response that
  // announces a longer body fails before the file is created, one that grows
  // past the limit fails when it does (DownloadTooLarge in download_file.h
  // is the cause), and no file is left.
  std::uint64_t max_download_bytes = kMaxDownloadBytes;
  // When set with `download_to`: called with the status and the complete
  // temporary file's path before the file replaces `download_to`. An error
  // fails the request with that error as the cause and leaves
  // `download_to` as it was.
  std::function<util::Status(long status, const std::string& path)> accept_download{};
  // When set: called on the sending thread, repeatedly while the request
  // runs (also when nothing moved), with the response body bytes received so
  // far and the expected total (0 when unknown). Counts start again at each
  // redirect hop.
  std::function<void(std::uint64_t received, std::uint64_t total)> on_progress{};
  // The most bytes a response body held in memory may have after decoding;
  // a longer body fails the request with "response body larger than N MiB".
  std::size_t max_body_bytes = kMaxResponseBodyBytes;
  // The longest the whole request may take, redirects included, before it
  // fails with "timed out: no complete response within ..."; 0 (or less)
  // sets no limit, for a large download that may take as long as it needs
  // while it keeps moving (TransportOptions::low_speed_bytes).
  long timeout_seconds = 600;
  // When false, a GET returns a redirect as it is, like any other method:
  // the caller decides whether and where to go next.
  bool follow_redirects = true;
  // How the request may be sent again after a transient fault.
  RetryKind retry = RetryKind::kByMethod;
  // When set with `download_to`: the download may take several Sends of
  // this request. The bytes received so far stay in its temporary file
  // across failed Sends; a later Send that asked for the rest
  // (PartialDownload::AskForTheRest) and is answered 206 with the rest of
  // the same version appends, one answered 200 starts the file over, and any
  // other 2xx fails (see PartialDownload::Continue).
  std::shared_ptr<PartialDownload> resume{};
};

// The way `request` may be sent again, RetryKind::kByMethod told by its
// method: kSafe for GET and HEAD, kNever for any other.
RetryKind RetryKindOf(const Request& request);

struct Response {
  long status = 0;
  std::vector<Header> headers{};  // of the final response, in arrival order
  // Empty when streamed to Request::download_to. At most
  // Request::max_body_bytes after decoding (also for a redirect's body).
  std::string body{};
  std::string content_type{};   // the Content-Type header value; "" when absent
  std::string effective_url{};  // the URL that gave this response, after redirects

  // The first value of header `name` (ASCII case-insensitive); "" when absent.
  std::string HeaderValue(std::string_view name) const;
};

struct TransportOptions {
  long connect_timeout_seconds = 30;  // name lookup, TCP and TLS handshakes
  // A transfer that moves fewer than `low_speed_bytes` per second (in either
  // direction, waiting for the answer included) for `low_speed_seconds` fails
  // with "transfer too slow: ...", a stalled one too. libcurl averages the
  // speed over a few seconds, so a transfer that slows down right after a
  // fast start fails a few seconds later than this.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 60;
  int max_redirects = 10;
};

// Sends requests. Each request has an overall time-out of its own
// (Request::timeout_seconds), and every transfer must keep a least speed
// (TransportOptions). A request that is not RetryKind::kSafe (RetryKindOf)
// is sent once by a Send, never again by the transport on its own. Any
// status code is a response, not an error; the error texts say method, URL
// (without credentials) and cause, for example
//   Get "http://127.0.0.1:1/x": connection refused
// and never contain header values.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `request`, following redirects for GET. Implementations may
  // serialise concurrent calls.
  virtual util::Result<Response> Send(const Request& request) = 0;
};

}  // namespace oxtel::host::http

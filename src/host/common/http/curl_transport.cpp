#include "host/common/http/curl_transport.h"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/common/file_helpers/file_helpers.h"
#include "host/common/http/curl_loader.h"
#include "host/common/http/download_file.h"
#include "host/common/http/file_body_source.h"
#include "host/common/http/network_environment.h"
#include "host/common/http/secret_mask.h"
#include "host/common/http/transfer_failure.h"
#include "host/common/http/trust_store.h"
#include "host/common/http/url.h"
#include "util/os/error.h"
#include "util/strings.h"

namespace oxtel::host::http {
namespace {

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool ok = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                    (byte >= 'A' && byte <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// "GET" -> "Get": the operation word that starts every error text.
std::string OperationWord(std::string_view method) {
  std::string word = util::ToLowerAscii(method);
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
  return word;
}

using Clock = std::chrono::steady_clock;

// When a request that starts now must be complete; nullopt for no limit.
// Limits beyond a year count as none (and cannot overflow the clock).
std::optional<Clock::time_point> DeadlineOf(const Request& request) {
  constexpr long kLongestLimit = 366L * 24 * 60 * 60;
  if (request.timeout_seconds <= 0 || request.timeout_seconds > kLongestLimit) return std::nullopt;
  return Clock::now() + std::chrono::seconds(request.timeout_seconds);
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHttpScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// What one transfer (one hop of a redirect chain) collects.
struct Exchange {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  bool wants_file = false;
  // The file a 2xx body goes to: `own_file`, or the one of
  // Request::resume when the request has one.
  DownloadFile* file = nullptr;
  std::optional<DownloadFile> own_file;
  bool routed = false;  // whether the body's destination has been chosen
  // Bytes of the file that earlier Sends wrote, for Request::on_progress.
  std::uint64_t progress_base = 0;
  std::string write_error;
  // The kind of the error that wrote `write_error`, when it had one (a file
  // that would pass its limit, a full disk).
  util::ErrorKind write_error_kind = util::ErrorKind::kOther;
  bool out_of_memory = false;  // a callback ran out of memory (write_error may be unset)
  std::string body;
  std::size_t max_body = kMaxResponseBodyBytes;
  std::vector<Header> headers;
};

// Pieces in which a body is read from disk while it is sent.
constexpr long kUploadBufferBytes = 512 * 1024;

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

// Runs the work of a libcurl callback: an exception must not unwind through
// the library's C frames, so it is recorded as the transfer's error and the
// callback answers 0, which makes libcurl abort the transfer.
template <class Work>
size_t Guarded(Exchange& exchange, Work&& work) noexcept {
  // Recording the error may itself run out of memory; the flag cannot.
  const auto record = [&exchange](std::string_view cause) {
    try {
      exchange.write_error = "cannot receive the response: " + std::string(cause);
    } catch (...) {
      exchange.out_of_memory = true;
    }
  };
  try {
    return work();
  } catch (const std::bad_alloc&) {
    exchange.out_of_memory = true;
  } catch (const std::exception& error) {
    record(error.what());
  } catch (...) {
    record("an unknown failure");
  }
  return 0;
}

// A body kept in memory is allocated once, at the announced length, rather
// than grown (and copied) piece by piece; a length beyond the cap is left
// to growth, which the cap then ends.
void ReserveAnnouncedLength(Exchange& exchange) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length > 0 && static_cast<std::uint64_t>(length) <= exchange.max_body) {
    exchange.body.reserve(static_cast<std::size_t>(length));
  }
}

// Chooses where the body of the response now arriving goes: the download
// file for a 2xx answer to a download, memory otherwise. False with
// `write_error` set when the body cannot be taken.
bool RouteBody(Exchange& exchange) {
  exchange.routed = true;
  long status = 0;
  curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
  if (!exchange.wants_file || !IsSuccess(status)) {
    ReserveAnnouncedLength(exchange);
    return true;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    length = -1;
  }
  const std::uint64_t announced = length > 0 ? static_cast<std::uint64_t>(length) : 0;
  if (PartialDownload* partial = exchange.request->resume.get()) {
    auto file =
        partial->Continue(exchange.headers, status, announced, exchange.request->download_to,
                          exchange.request->max_download_bytes);
    if (!file) {
      exchange.write_error = std::move(file.error().message);
      exchange.write_error_kind = file.error().kind;
      return false;
    }
    if (partial->resumed) exchange.progress_base = partial->written();
    exchange.file = *file;
    return true;
  }
  exchange.file = &exchange.own_file.emplace(exchange.request->download_to,
                                             exchange.request->max_download_bytes);
  if (auto opened = exchange.file->Open(announced); !opened) {
    exchange.write_error = opened.error().message;
    exchange.write_error_kind = opened.error().kind;
    return false;
  }
  return true;
}

size_t ReceiveBody(Exchange& exchange, char* data, std::size_t length) {
  if (!exchange.routed && !RouteBody(exchange)) return 0;
  if (exchange.file != nullptr) {
    if (auto written = exchange.file->Write(data, length); !written) {
      exchange.write_error = written.error().message;
      exchange.write_error_kind = written.error().kind;
      return 0;
    }
  } else {
    if (length > exchange.max_body - exchange.body.size()) {
      exchange.write_error =
          "response body larger than " + std::to_string(exchange.max_body >> 20) + " MiB";
      exchange.write_error_kind = util::ErrorKind::kTooLarge;
      return 0;
    }
    exchange.body.append(data, length);
  }
  return length;
}

size_t ReceiveHeader(Exchange& exchange, char* data, std::size_t length) {
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: what came before belonged to an interim (100) or
    // proxy CONNECT response.
    exchange.headers.clear();
    return length;
  }
  const std::string_view trimmed = util::TrimSpace(line);
  if (trimmed.empty()) return length;
  if ((line[0] == ' ' || line[0] == '\t') && !exchange.headers.empty()) {
    exchange.headers.back().value += " ";
    exchange.headers.back().value += trimmed;
    return length;
  }
  const auto colon = trimmed.find(':');
  if (colon == std::string_view::npos) return length;
  exchange.headers.push_back(Header{std::string(util::TrimSpace(trimmed.substr(0, colon))),
                                    std::string(util::TrimSpace(trimmed.substr(colon + 1)))});
  return length;
}

// Passes the response body's progress to Request::on_progress, the bytes
// that earlier Sends of a resumed download wrote counted as received. An
// exception must not cross libcurl; it aborts the transfer instead.
int OnProgress(void* user, curl_off_t download_total, curl_off_t download_now, curl_off_t,
               curl_off_t) {
  const auto& exchange = *static_cast<const Exchange*>(user);
  const std::uint64_t base = exchange.progress_base;
  try {
    exchange.request->on_progress(
        base + static_cast<std::uint64_t>(download_now < 0 ? 0 : download_now),
        download_total > 0 ? base + static_cast<std::uint64_t>(download_total) : 0);
  } catch (...) {
    return 1;
  }
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  return Guarded(exchange, [&] { return ReceiveBody(exchange, data, size * count); });
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  return Guarded(exchange, [&] { return ReceiveHeader(exchange, data, size * count); });
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto read = static_cast<FileBodySource*>(user)->Read(buffer, size * count);
  return read ? *read : CURL_READFUNC_ABORT;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool HasHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (util::EqualFoldAscii(header.name, name)) return true;
  }
  return false;
}

// The header lines of one hop. Credentials go only to the request's origin.
Slist HeaderLines(const std::vector<Header>& headers, bool to_origin, bool posts) {
  Slist list;
  const auto add = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return;
    (void)list.release();
    list.reset(grown);
  };
  for (const auto& header : headers) {
    const bool credential = util::EqualFoldAscii(header.name, "Authorization") ||
                            util::EqualFoldAscii(header.name, "Cookie");
    if (credential && !to_origin) continue;
    // "Name;" is libcurl's spelling of a header with an empty value;
    // "Name:" would remove the header instead.
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // libcurl would otherwise label every body as a form and hold large bodies
  // back for a "100 Continue" that many servers never send.
  if (posts && !HasHeader(headers, "Content-Type")) add("Content-Type:");
  add("Expect:");
  return list;
}

struct Hop {
  Response response;
  std::string location;  // absolute redirect target; "" when none
};

class CurlTransport final : public Transport {
 public:
  CurlTransport(const util::Environment& env, TransportOptions options)
      : options_(options),
        share_(curl_share_init()),
        http_proxy_(ProxyForScheme(env, "http")),
        https_proxy_(ProxyForScheme(env, "https")),
        no_proxy_(NoProxyList(env)) {
    if (share_ != nullptr) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &LockShared);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &UnlockShared);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURL* const first = NewHandle();
    if (first == nullptr) return;
    idle_.push_back(first);
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      if (auto value = env.Get(name)) certificate_env_.Set(name, std::move(*value));
    }
  }

  // No Send is running any more: every handle is idle.
  ~CurlTransport() override {
    for (CURL* const easy : idle_) curl_easy_cleanup(easy);
    if (share_ != nullptr) curl_share_cleanup(share_);
  }

  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  util::Result<Response> Send(const Request& request) override {
    const Lease lease(*this);
    const std::string word = IsToken(request.method) ? OperationWord(request.method) : "Request";
    // The error of the request: the method, the URL and `cause`, of `kind`.
    const auto fail = [&word](std::string_view url, const std::string& cause,
                              util::ErrorKind kind = util::ErrorKind::kOther) {
      return util::Fail(kind, word + " " + util::Quote(MaskSecrets(RedactUrl(url))) + ": " + cause);
    };
    if (!IsToken(request.method)) {
      return fail(request.url, "invalid method " + util::Quote(request.method));
    }
    for (const auto& header : request.headers) {
      if (!IsToken(header.name)) {
        return fail(request.url, "invalid header name " + util::Quote(header.name));
      }
      // Never quote the value: it is typically a credential.
      if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return fail(request.url, "the value of header " + util::Quote(header.name) +
                                     " holds a line break or NUL character");
      }
    }
    // The scheme is checked first: for "file:///x" it says more than the
    // missing host does.
    const std::string scheme = UrlScheme(request.url);
    if (!scheme.empty() && !IsHttpScheme(scheme)) {
      return fail(request.url, "unsupported protocol scheme " + util::Quote(scheme));
    }
    auto parsed = ParseUrl(request.url);
    if (!parsed) return fail(request.url, parsed.error().message);
    if (easy_ == nullptr) {
      auto loaded = LoadCurl();
      return fail(request.url,
                  loaded ? "the HTTP library could not be initialised" : loaded.error().message);
    }
    AppendQuery(*parsed, request.query);

    const UrlParts origin = *parsed;
    UrlParts target = *parsed;
    // One limit for the whole request, however many redirects it follows.
    const std::optional<Clock::time_point> deadline = DeadlineOf(request);
    for (int redirects = 0;; ++redirects) {
      const std::string url = FormatRequestUrl(target);
      auto hop =
          Perform(request, url, target, SameOrigin(origin, target), redirects == 0, deadline);
      if (!hop) return fail(url, hop.error().message, hop.error().kind);
      if (request.method != "GET" || !request.follow_redirects ||
          !IsRedirect(hop->response.status) || hop->location.empty()) {
        return std::move(hop->response);
      }
      if (redirects >= options_.max_redirects) {
        return fail(hop->location, "stopped after " + std::to_string(redirects) + " redirects");
      }
      const std::string refused =
          "redirect to " + util::Quote(MaskSecrets(RedactUrl(hop->location))) + " refused: ";
      const std::string next_scheme = UrlScheme(hop->location);
      if (!IsHttpScheme(next_scheme)) {
        return fail(url, refused + "unsupported protocol scheme " + util::Quote(next_scheme));
      }
      auto next = ParseUrl(hop->location);
      if (!next) return fail(url, refused + next.error().message);
      target = std::move(*next);
    }
  }

 private:
  // Gathers the trusted authorities once, at the first https request: a run
  // that speaks only plain http reads no certificate.
  void PrepareTrust() {
    std::call_once(trust_once_, [this] {
      char* bundle = nullptr;
      if (curl_easy_getinfo(easy_, CURLINFO_CAINFO, &bundle) != CURLE_OK) bundle = nullptr;
      char* directory = nullptr;
      if (curl_easy_getinfo(easy_, CURLINFO_CAPATH, &directory) != CURLE_OK) directory = nullptr;
      const std::string bundle_path = bundle != nullptr ? bundle : "";
      trust_.emplace(bundle_path, directory != nullptr ? directory : "",
                     ExtraTrustedCertificates(certificate_env_, bundle_path));
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      locations_ = LibcurlCertificateLocations(
          certificate_env_,
          info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "");
    });
  }

  // Sends one request to `url` (already checked and encoded) and returns the
  // response or the cause of the failure.
  util::Result<Hop> Perform(const Request& request, const std::string& url, const UrlParts& target,
                            bool to_origin, bool first,
                            const std::optional<Clock::time_point>& deadline) {
    long remaining_ms = 0;  // 0: no limit, as libcurl reads it
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return util::Fail(TimedOutCause(request.timeout_seconds));
      remaining_ms = static_cast<long>(left);
    }
    curl_easy_reset(easy_);
    char error_buffer[CURL_ERROR_SIZE] = {};
    Exchange exchange;
    exchange.easy = easy_;
    exchange.request = &request;
    exchange.wants_file = !request.download_to.empty();
    exchange.max_body = request.max_body_bytes;

    // A body goes with the first request only, never along a redirect.
    const std::string* body = first && request.body ? &*request.body : nullptr;
    std::optional<FileBodySource> file_body;
    if (first && !request.body && request.body_file) {
      if (auto opened = file_body.emplace(*request.body_file).Open(); !opened) {
        return util::Fail(opened.error());
      }
    }
    const bool posts = body != nullptr || file_body || request.method == "POST";
    const Slist list = HeaderLines(request.headers, to_origin, posts);

    const std::string& proxy = target.scheme == "https" ? https_proxy_ : http_proxy_;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer);
    // "" (rather than leaving the options unset) keeps libcurl from reading
    // the real process environment.
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, no_proxy_.c_str());
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // One parsed store for every TLS connection; where it cannot be used
    // (a TLS backend other than OpenSSL 3), libcurl loads the authorities
    // itself for each new connection, from SSL_CERT_FILE and SSL_CERT_DIR in
    // place of its own file and directory. A directory that this libcurl
    // cannot take leaves its own in use.
    if (target.scheme == "https") {
      PrepareTrust();
      if (!trust_->Use(easy_)) {
        if (!locations_.file.empty()) {
          curl_easy_setopt(easy_, CURLOPT_CAINFO, locations_.file.c_str());
        }
        if (!locations_.directory.empty()) {
          curl_easy_setopt(easy_, CURLOPT_CAPATH, locations_.directory.c_str());
        }
      }
    }
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, options_.connect_timeout_seconds);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, remaining_ms);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, options_.low_speed_seconds);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    // On a kept-alive connection that turns out closed before any answer,
    // libcurl sends the request again on a new one, unseen by the callers
    // and by the trace; a request that must not be repeated gets a new
    // connection instead, where that never happens.
    if (RetryKindOf(request) != RetryKind::kSafe) {
      curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (!HasHeader(request.headers, "Accept-Encoding"))
      curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &exchange);
    if (request.on_progress) {
      curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &OnProgress);
      curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &exchange);
      curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    }

    if (request.method == "GET" && body == nullptr) {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && body == nullptr) {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      if (file_body) {
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(file_body->Size()));
        curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &OnUpload);
        curl_easy_setopt(easy_, CURLOPT_READDATA, &*file_body);
        curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
      } else if (posts) {
        const std::string& bytes = body != nullptr ? *body : empty_;
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, bytes.data());
      }
      if (request.method != "POST") {
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
    }

    const CURLcode code = curl_easy_perform(easy_);
    // The handle must not keep pointers into this frame.
    const auto forget = [this] {
      curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    };
    if (code != CURLE_OK) {
      if (file_body && !file_body->error().empty()) {
        forget();
        return util::Fail(file_body->error());
      }
      util::Error failure = TransferFailure(easy_,
                                            {.code = code,
                                             .error_buffer = error_buffer,
                                             .target = &target,
                                             .remaining_ms = remaining_ms,
                                             .timeout_seconds = request.timeout_seconds,
                                             .out_of_memory = exchange.out_of_memory,
                                             .write_error = exchange.write_error,
                                             .write_error_kind = exchange.write_error_kind},
                                            options_);
      forget();
      return util::Fail(std::move(failure));
    }
    forget();

    Hop hop;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &hop.response.status);
    char* location = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      hop.location = location;
    }
    if (exchange.wants_file && IsSuccess(hop.response.status)) {
      // An empty body chose no destination yet.
      if (!exchange.routed && !RouteBody(exchange)) {
        return util::Fail(exchange.write_error_kind, exchange.write_error);
      }
      // A resumed file is judged by the answer that began it.
      const long status =
          request.resume && request.resume->resumed ? request.resume->status : hop.response.status;
      std::function<util::Status(const std::string&)> check;
      if (request.accept_download) {
        check = [&request, status](const std::string& path) {
          return request.accept_download(status, path);
        };
      }
      if (auto committed = exchange.file->Commit(check); !committed)
        return util::Fail(committed.error());
    }
    hop.response.headers = std::move(exchange.headers);
    hop.response.body = std::move(exchange.body);
    hop.response.content_type = hop.response.HeaderValue("Content-Type");
    hop.response.effective_url = url;
    return hop;
  }

  // Lends the Send running on this thread a handle of its own for its whole
  // duration: an idle one (with the connections it keeps open) or a new one.
  // The handle is `easy_` on this thread until the lease ends.
  class Lease {
   public:
    explicit Lease(CurlTransport& owner) : owner_(owner), previous_(easy_) {
      easy_ = owner_.Acquire();
    }
    ~Lease() {
      owner_.Release(easy_);
      easy_ = previous_;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    CurlTransport& owner_;
    CURL* const previous_;
  };

  CURL* NewHandle() const {
    CURL* const easy = curl_easy_init();
    // The share survives curl_easy_reset, so it is set once per handle.
    if (easy != nullptr && share_ != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    return easy;
  }

  // The most recently returned idle handle, whose connections are the
  // likeliest to still be open; nullptr when none can be made.
  CURL* Acquire() {
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        CURL* const easy = idle_.back();
        idle_.pop_back();
        return easy;
      }
    }
    return NewHandle();
  }

  void Release(CURL* easy) {
    if (easy == nullptr) return;
    std::lock_guard lock(pool_mutex_);
    idle_.push_back(easy);
  }

  // libcurl's locking of the data kept in the share, one lock per kind.
  static void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlTransport*>(user)->SharedLock(data).lock();
  }
  static void UnlockShared(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlTransport*>(user)->SharedLock(data).unlock();
  }
  std::mutex& SharedLock(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return share_locks_[index < share_locks_.size() ? index : 0];
  }

  // The handle leased to the Send running on this thread (see Lease).
  static inline thread_local CURL* easy_ = nullptr;

  const TransportOptions options_;
  // DNS answers and TLS sessions, shared by every handle of the pool.
  CURLSH* const share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex pool_mutex_;
  std::vector<CURL*> idle_;  // handles no Send is using, most recent last
  const std::string http_proxy_;
  const std::string https_proxy_;
  const std::string no_proxy_;
  // SSL_CERT_FILE and SSL_CERT_DIR, read at the first https request.
  util::Environment certificate_env_;
  // Set once by PrepareTrust: the store of libcurl's default bundle file and
  // directory and of the certificates of SSL_CERT_FILE/SSL_CERT_DIR, and
  // where libcurl finds those itself when the store cannot be used.
  std::once_flag trust_once_;
  std::optional<TrustStore> trust_;
  CertificateLocations locations_;
  const std::string empty_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport(const util::Environment& env,
                                            TransportOptions options) {
  // Once per process, before the first handle; never undone, because other
  // transports may still be alive at exit.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)global;
  return std::make_shared<CurlTransport>(env, options);
}

}  // namespace oxtel::host::http

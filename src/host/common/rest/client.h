// Sends a Request and decodes the JSON answer into the caller's records.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/http/transport.h"
#include "host/common/rest/request.h"
#include "util/environment.h"
#include "util/json_decode.h"

namespace oxtel::host::rest {

// A refusal by the server whose body the caller could not take as its error
// record: the status code and the body text.
struct ErrorResponse {
  long StatusCode = 0;
  std::string Message;
  // "Error response from server. Status code: <StatusCode>; message: <Message>"
  std::string Error() const;
};

// The message of a successful answer that had no body to decode.
inline constexpr std::string_view ErrEmptyResponseBody = "empty response body";

// Why Do failed. `message` is the finished text, shown unchanged.
struct Error {
  enum class Kind {
    kFailure,            // the request could not be built or sent, or the answer decoded badly
    kErrorResponse,      // `response` holds the refusal; `message` is its Error()
    kEmptyResponseBody,  // `message` is ErrEmptyResponseBody
  };
  Kind kind = Kind::kFailure;
  std::string message;
  ErrorResponse response;
};

// Where Do puts an answer. Converts implicitly from the pointers Do accepts,
// so calls read `client.Do(request, &answer, &refusal)`; nullptr (or nothing)
// means no destination. The pointee must outlive the call.
class Target {
 public:
  Target() = default;
  Target(std::nullptr_t) {}  // NOLINT: implicit by design
  // A record (JsonMembers), list, map or JSON value, filled by JSON decoding.
  // It changes only when the whole body decodes without error.
  template <JsonBody T>
  Target(T* value) {  // NOLINT: implicit by design
    if (value == nullptr) return;
    decode_ = [value](std::string_view body) -> util::Status {
      T decoded = *value;
      if (auto status = json::DecodeJson(body, decoded); !status) return status;
      *value = std::move(decoded);
      return {};
    };
  }
  // Receives the body unchanged; a result only (never takes a refusal).
  Target(std::ostream* stream) : stream_(stream) {}  // NOLINT: implicit by design

  bool empty() const { return !decode_ && stream_ == nullptr; }

 private:
  friend class Client;
  std::function<util::Status(std::string_view)> decode_;
  std::ostream* stream_ = nullptr;
};

// A JSON-over-HTTP client. Copyable; copies share the transport.
class Client {
 public:
  // REQUIRES: not null when Do is called (a null one fails every call).
  std::shared_ptr<http::Transport> HTTPClient;
  // Lines added to every request that does not set a line of that name.
  std::vector<http::Header> DefaultHeader;

  // Builds and sends `request`. "Accept" and "Content-Type" default to
  // "application/json". Then:
  // - status outside 200..299: when the body is not empty and decodes as
  //   JSON into `errorResult`, the response is returned (the caller reads
  //   `errorResult`); otherwise an ErrorResponse with the status and body;
  // - 2xx: no `result`: the response; a stream gets the body; a record is
  //   decoded from it (empty body: ErrEmptyResponseBody; a decoding error
  //   is returned as the decoder words it).
  // Build and transport errors are returned unchanged. Nothing is retried.
  std::expected<http::Response, Error> Do(const Request& request, Target result = {},
                                          Target errorResult = {}) const;
};

// A client over the program's default transport, built from `env`, with no
// default header lines.
Client NewDefaultClient(const util::Environment& env);

}  // namespace oxtel::host::rest

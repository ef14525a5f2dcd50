/*
 * Sends a built request through the configured transport and sorts the answer into a response or
 * an Error. Do first has the request build itself, then fills in header lines the request left
 * out, sends once, and branches on the status code. Bodies outside 2xx go to the error target and
 * 2xx bodies to the result target. Both targets work on the body text already held in the
 * response, which is handed back to the caller as well.
 */
#include "host/common/rest/client.h"

#include <algorithm>
#include <string>

#include "host/common/http/curl_transport.h"
#include "util/strings.h"

namespace oxtel::host::rest {
namespace {

bool HasHeader(const std::vector<http::Header>& header, std::string_view name) {
  return std::any_of(header.begin(), header.end(), [&](const http::Header& line) {
    return util::EqualFoldAscii(line.name, name);
  });
}

Error Failure(std::string message) {
  return {.kind = Error::Kind::kFailure, .message = std::move(message), .response = {}};
}

}  // namespace

std::string ErrorResponse::Error() const {
  return "Error response from server. Status code: " + std::to_string(StatusCode) +
         "; message: " + Message;
}

std::expected<http::Response, Error> Client::Do(const Request& request, Target result,
                                                Target errorResult) const {
  auto built = request.Build();
  if (!built) return std::unexpected(Failure(std::move(built.error().message)));
  http::Request& httpRequest = *built;

  // Defaults are checked against this copy, taken before any is appended, so two DefaultHeader
  // lines of one name are both sent.
  const std::vector<http::Header> own = httpRequest.headers;
  for (const http::Header& line : DefaultHeader) {
    const std::string name = CanonicalHeaderKey(line.name);
    if (!HasHeader(own, name)) httpRequest.headers.push_back({name, line.value});
  }
  // This check runs on the extended list, so an "Accept" from DefaultHeader, or the Content-Type
  // that Build set for a form, keeps its place.
  for (const char* name : {"Accept", "Content-Type"}) {
    if (!HasHeader(httpRequest.headers, name)) {
      httpRequest.headers.push_back({name, "application/json"});
    }
  }

  if (!HTTPClient) return std::unexpected(Failure("no HTTP client to send the request with"));
  auto response = HTTPClient->Send(httpRequest);
  if (!response) return std::unexpected(Failure(std::move(response.error().message)));

  if (response->status < 200 || response->status > 299) {
    // The transport has already read the whole body into memory.
    if (!response->body.empty() && errorResult.decode_ && errorResult.decode_(response->body)) {
      return std::move(*response);
    }
    // Reached for an empty body, a failed decode, or a target without a decoder, such as a stream.
    ErrorResponse refusal{.StatusCode = response->status, .Message = response->body};
    // Members are initialised in the order written, so the text is made before `refusal` is moved
    // from.
    return std::unexpected(Error{.kind = Error::Kind::kErrorResponse,
                                 .message = refusal.Error(),
                                 .response = std::move(refusal)});
  }

  if (result.stream_ != nullptr) {
    result.stream_->write(response->body.data(),
                          static_cast<std::streamsize>(response->body.size()));
    // Flushing brings out a write error still hidden by buffering before the state is tested.
    result.stream_->flush();
    if (!*result.stream_) return std::unexpected(Failure("Error writing response: write failed"));
  } else if (result.decode_) {
    if (response->body.empty()) {
      return std::unexpected(Error{.kind = Error::Kind::kEmptyResponseBody,
                                   .message = std::string(ErrEmptyResponseBody),
                                   .response = {}});
    }
    if (auto status = result.decode_(response->body); !status) {
      return std::unexpected(Failure(std::move(status.error().message)));
    }
  }
  return std::move(*response);
}

Client NewDefaultClient(const util::Environment& env) {
  return Client{.HTTPClient = http::NewCurlTransport(env), .DefaultHeader = {}};
}

}  // namespace oxtel::host::rest

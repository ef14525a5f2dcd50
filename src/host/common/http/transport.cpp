/*
 * Looks up headers by name for requests and responses alike, and settles how a request may be
 * retried.
 */
#include "host/common/http/transport.h"

#include "util/strings.h"

namespace oxtel::host::http {

std::string HeaderValue(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (util::EqualFoldAscii(header.name, name)) return header.value;
  }
  return "";
}

RetryKind RetryKindOf(const Request& request) {
  // An explicit kind wins over the method: a POST marked kSafe stays kSafe.
  if (request.retry != RetryKind::kByMethod) return request.retry;
  return request.method == "GET" || request.method == "HEAD" ? RetryKind::kSafe : RetryKind::kNever;
}

std::string Response::HeaderValue(std::string_view name) const {
  return http::HeaderValue(headers, name);
}

}  // namespace oxtel::host::http

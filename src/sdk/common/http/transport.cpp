/*
 * Looks up headers by name, ignoring ASCII case; the first match wins, so an absent header and an
 * empty one look alike.
 */
#include "sdk/common/http/transport.h"

#include "util/strings.h"

namespace oxtel::sdk::http {

std::string HeaderValue(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (util::EqualFoldAscii(header.name, name)) return header.value;
  }
  return "";
}

std::string Response::HeaderValue(std::string_view name) const {
  return http::HeaderValue(headers, name);
}

}  // namespace oxtel::sdk::http

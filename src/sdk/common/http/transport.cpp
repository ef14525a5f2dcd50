#include "sdk/common/http/transport.h"

#include "util/strings.h"

namespace oxtel::sdk::http {

std::string Response::HeaderValue(std::string_view name) const {
  for (const auto& header : headers) {
    if (util::EqualFoldAscii(header.name, name)) return header.value;
  }
  return "";
}

}  // namespace oxtel::sdk::http

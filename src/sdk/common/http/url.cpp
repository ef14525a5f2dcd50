#include "sdk/common/http/url.h"

#include "util/strings.h"

namespace oxtel::sdk::http {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsSchemeChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }

// Bytes that libcurl refuses or that would break the request line.
bool NeedsEscape(unsigned char c) {
  // Covers controls, the blank, DEL and each byte of a non-ASCII character. The parameter is
  // unsigned because a signed char would make bytes from 0x80 up negative.
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

void AppendEscaped(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A percent sign that starts a valid escape is kept, so escaped text is not escaped twice:
    // "%2F" stays, while "50%" becomes "50%25".
    const bool stray_percent =
        c == '%' && !(i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]));
    if (NeedsEscape(c) || stray_percent) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// [start, end) of the authority in `url`: after "scheme://" when present, up
// to the first "/", "?" or "#".
std::pair<std::size_t, std::size_t> AuthoritySpan(std::string_view url) {
  std::size_t start = 0;
  const auto separator = url.find("://");
  if (separator != std::string_view::npos) start = separator + 3;
  auto end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  return {start, end};
}

}  // namespace

std::string UrlScheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(url[0])) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(url[i])) return "";
  }
  return util::ToLowerAscii(url.substr(0, colon));
}

util::Result<UrlParts> ParseUrl(std::string_view url) {
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return util::Fail("invalid control character in URL");
  }
  UrlParts parts;
  parts.scheme = UrlScheme(url);
  if (parts.scheme.empty()) return util::Fail("missing protocol scheme");
  const std::size_t colon = parts.scheme.size();
  if (url.substr(colon + 1, 2) != "//") return util::Fail("missing host");

  const auto [start, end] = AuthoritySpan(url);
  std::string_view authority = url.substr(start, end - start);
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto bracket = authority.find(']');
    if (bracket == std::string_view::npos) return util::Fail("missing \"]\" in host");
    parts.host = std::string(authority.substr(0, bracket + 1));
    const auto rest = authority.substr(bracket + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return util::Fail("invalid port");
      port = rest.substr(1);
    }
  } else {
    const auto port_colon = authority.rfind(':');
    parts.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
  }
  if (parts.host.empty()) return util::Fail("missing host");
  for (const char c : port) {
    if (!IsDigit(c)) return util::Fail("invalid port");
  }
  parts.port = std::string(port);

  std::string_view rest = url.substr(end);
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  parts.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(rest.substr(question + 1));
  return parts;
}

std::string FormatRequestUrl(const UrlParts& parts) {
  std::string out = parts.scheme + "://";
  if (!parts.userinfo.empty()) out += parts.userinfo + "@";
  out += parts.host;
  if (!parts.port.empty()) out += ":" + parts.port;
  if (parts.path.empty()) {
    out += '/';
  } else {
    AppendEscaped(out, parts.path);
  }
  if (parts.query) {
    out += '?';
    AppendEscaped(out, *parts.query);
  }
  return out;
}

void AppendQuery(UrlParts& parts, const std::vector<FormField>& fields) {
  // Returning early keeps an absent query absent; otherwise the URL would gain a bare "?".
  if (fields.empty()) return;
  std::string query = parts.query.value_or("");
  if (!query.empty() && query.back() != '&') query += '&';
  query += EncodeForm(fields);
  parts.query = std::move(query);
}

std::string EffectivePort(const UrlParts& parts) {
  if (!parts.port.empty()) {
    // Leading zeros are dropped because ports are compared as text: "0443" equals "443", and "000"
    // becomes "0".
    const auto digit = parts.port.find_first_not_of('0');
    return digit == std::string::npos ? "0" : parts.port.substr(digit);
  }
  if (parts.scheme == "https") return "443";
  if (parts.scheme == "http") return "80";
  return "";
}

bool SameOrigin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && util::EqualFoldAscii(a.host, b.host) &&
         EffectivePort(a) == EffectivePort(b);
}

std::string RedactUrl(std::string_view url) {
  const auto [start, end] = AuthoritySpan(url);
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

}  // namespace oxtel::sdk::http

/*
 * Splits, checks, resolves and writes URLs, and recognises host addresses that mean the local
 * machine. SplitUriReference cuts text into the pieces of a UriReference without judging them;
 * ParseUrl then demands a scheme and a host, divides the authority and fills a UrlParts, which
 * FormatRequestUrl writes out with unsafe path and query bytes escaped. Malformed hosts and ports
 * therefore surface in ParseUrl, not while splitting or resolving. The own-machine check works on
 * a host alone: it undoes percent escapes, then tries the IPv6 or IPv4 parser. The functions share
 * no state, so the only order is handing one's result to the next.
 */
#include "host/common/http/url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "util/strings.h"

namespace oxtel::host::http {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that IsHex accepts. Setting bit 0x20 folds upper case to lower: 'F' (0x46)
// becomes 'f' (0x66), which gives 15.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool IsSchemeChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }

// Bytes that libcurl refuses or that would break the request line.
bool NeedsEscape(unsigned char c) {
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
    // A "%" that already starts a valid escape passes through, so escaped text is not escaped
    // twice: "%41" stays, while "100%" becomes "100%25".
    const bool stray_percent =
        c == '%' && !(i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]));
    if (NeedsEscape(c) || stray_percent) {
      out += '%';
      // High four bits first, so a space (0x20) becomes "%20". The byte must be unsigned here: a
      // negative char would index outside the table.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  // Input is eaten from the front while finished segments, with their leading slash, collect in
  // the output. For "/a/b/../c", "/a" and "/b" are moved, "/../" drops "/b" and leaves "/c", and
  // the result is "/a/c".
  std::string output;
  const auto drop_last_segment = [&output] {
    const std::size_t slash = output.rfind('/');
    // With no slash left the whole output goes, so climbing above the root has no effect: "/../x"
    // gives "/x".
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Two characters, not three: the second slash stays because it begins the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 so that a leading slash travels with its own segment. When no other
      // slash follows, min turns npos into the rest of the input.
      const std::size_t end = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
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

// Does not fail: whatever fits no other piece ends up in the path. The fragment is cut first
// because it may contain "?", then the query because it may contain "/"; another order would split
// inside them. A missing piece differs from an empty one: "a?" has an empty query, "a" has none.
UriReference SplitUriReference(std::string_view text) {
  UriReference reference;
  const std::size_t colon = text.find(':');
  // The colon must come before the first "/", "?" or "#", so "/a:b" has no scheme. When none of
  // those occurs the search gives npos, which is larger than the colon's position. "host:80"
  // passes and reads as scheme "host".
  if (colon != std::string_view::npos && colon > 0 && colon < text.find_first_of("/?#") &&
      IsAlpha(text.front())) {
    bool valid = true;
    for (const char c : text.substr(0, colon)) valid = valid && IsSchemeChar(c);
    if (valid) {
      reference.scheme = std::string(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
  }
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    reference.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    reference.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    const std::size_t end = std::min(text.find('/', 2), text.size());
    reference.authority = std::string(text.substr(2, end - 2));
    text.remove_prefix(end);
  }
  reference.path = std::string(text);
  return reference;
}

// Writes the delimiter of a piece that is present but empty, so "a?" comes back as "a?".
std::string FormatUriReference(const UriReference& reference) {
  std::string out;
  if (reference.scheme) out += *reference.scheme + ":";
  if (reference.authority) out += "//" + *reference.authority;
  out += reference.path;
  if (reference.query) out += "?" + *reference.query;
  if (reference.fragment) out += "#" + *reference.fragment;
  return out;
}

// Follows RFC 3986, 5.2.2: the target takes the base's pieces up to the first one that the
// reference supplies itself, and the reference's from there on.
UriReference ResolveUriReference(const UriReference& base, const UriReference& reference) {
  UriReference target;
  if (reference.scheme) {
    target = reference;
    target.path = RemoveDotSegments(reference.path);
  } else {
    target.scheme = base.scheme;
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = RemoveDotSegments(reference.path);
      target.query = reference.query;
    } else {
      target.authority = base.authority;
      // An empty path points at the base document: against "/a?q", an empty reference keeps "/a?q"
      // and "?x" gives "/a?x".
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        if (reference.path.starts_with('/')) {
          target.path = RemoveDotSegments(reference.path);
        } else if (base.authority && base.path.empty()) {
          target.path = RemoveDotSegments("/" + reference.path);
        } else {
          // The reference replaces what follows the base's last slash: "../c" against "/a/b"
          // merges to "/a/../c", which reduces to "/c".
          const std::size_t slash = base.path.rfind('/');
          const std::string merged =
              (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) +
              reference.path;
          target.path = RemoveDotSegments(merged);
        }
        target.query = reference.query;
      }
    }
  }
  // The base's fragment is not inherited, even when the rest of the base is.
  target.fragment = reference.fragment;
  return target;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A "%" without two hex digits after
// it is copied as it stands.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

util::Result<Authority> SplitAuthority(std::string_view authority) {
  Authority parts;
  // The last "@" divides, so an "@" inside the userinfo stays there: "a@b@h" has the host "h".
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    const auto bracket = authority.find(']');
    if (bracket == std::string_view::npos) return util::Fail("missing \"]\" in host");
    // The brackets stay part of the host. FormatRequestUrl can then write it back as it is, and
    // IsOwnMachineAddress can tell IPv6 by them.
    parts.host = std::string(authority.substr(0, bracket + 1));
    const auto rest = authority.substr(bracket + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return util::Fail("invalid port");
      parts.port = std::string(rest.substr(1));
    }
  } else {
    const auto colon = authority.rfind(':');
    parts.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) parts.port = std::string(authority.substr(colon + 1));
  }
  return parts;
}

std::string UrlScheme(std::string_view url) {
  return util::ToLowerAscii(SplitUriReference(url).scheme.value_or(""));
}

util::Result<UrlParts> ParseUrl(std::string_view url) {
  // Checked on the whole text, because FormatRequestUrl escapes the path and query but writes the
  // userinfo and host as they are.
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return util::Fail("invalid control character in URL");
  }
  return ParseUrl(SplitUriReference(url));
}

util::Result<UrlParts> ParseUrl(const UriReference& reference) {
  UrlParts parts;
  if (!reference.scheme) return util::Fail("missing protocol scheme");
  // Lower case here lets EffectivePort and SameOrigin compare schemes exactly. The fragment is not
  // carried into the result.
  parts.scheme = util::ToLowerAscii(*reference.scheme);
  if (!reference.authority) return util::Fail("missing host");

  OXTEL_TRY_ASSIGN(auto authority, SplitAuthority(*reference.authority));
  parts.userinfo = std::move(authority.userinfo);
  parts.host = std::move(authority.host);
  if (parts.host.empty()) return util::Fail("missing host");
  // An empty port passes, so "h:" means the same as "h".
  for (const char c : authority.port) {
    if (!IsDigit(c)) return util::Fail("invalid port");
  }
  parts.port = std::move(authority.port);
  parts.path = reference.path;
  parts.query = reference.query;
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
  if (fields.empty()) return;
  std::string query = parts.query.value_or("");
  // Adds a separator only where one is needed: "a=1" gets "&", while an empty query or one ending
  // in "&" does not.
  if (!query.empty() && query.back() != '&') query += '&';
  query += EncodeForm(fields);
  parts.query = std::move(query);
}

std::string EffectivePort(const UrlParts& parts) {
  if (!parts.port.empty()) {
    // Leading zeros are dropped so that "0443" and "443" compare equal as text; "000" becomes "0".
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

// Reads the loose notation of inet_aton: one to four parts, in decimal, octal ("0177") or hex
// ("0x7f").
std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t count = 0;
  std::size_t i = 0;
  for (;;) {
    if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
    std::uint32_t base = 10;
    if (text[i] == '0') {
      base = 8;
      if (i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
        if (i == text.size() || !IsHex(text[i])) return std::nullopt;
      }
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      const bool digit = base == 16 ? IsHex(c) : c >= '0' && c < static_cast<char>('0' + base);
      if (!digit) break;
      value = value * base + static_cast<std::uint64_t>(HexValue(c));
      // Checking after each digit keeps the value within 32 bits, so the next multiplication
      // cannot overflow 64.
      if (value > 0xffffffffu) return std::nullopt;
    }
    if (i < text.size() && text[i] == '.') {
      if (count == 3 || value > 0xff) return std::nullopt;
      parts[count++] = static_cast<std::uint32_t>(value);
      ++i;
      continue;
    }
    if (i != text.size()) return std::nullopt;
    // The last part fills the bytes the others left.
    const std::uint64_t room = std::uint64_t{1} << (8 * (4 - count));
    // In "127.1" one part precedes the last, which may fill 24 bits; the result is 127 << 24 | 1,
    // the same as 127.0.0.1.
    if (value >= room) return std::nullopt;
    std::uint32_t address = static_cast<std::uint32_t>(value);
    for (std::size_t k = 0; k < count; ++k) address |= parts[k] << (8 * (3 - k));
    return address;
  }
}

namespace {

// A dotted IPv4 address as inet_pton reads it: exactly four decimal parts of
// 0 to 255, none with a leading zero.
std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) {
  std::uint32_t address = 0;
  const std::vector<std::string> parts = util::Split(text, ".");
  if (parts.size() != 4) return std::nullopt;
  for (const std::string& part : parts) {
    // The limit of three digits also keeps std::stoi within range.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    if (!std::ranges::all_of(part, IsDigit)) return std::nullopt;
    const int value = std::stoi(part);
    if (value > 255) return std::nullopt;
    address = address << 8 | static_cast<std::uint32_t>(value);
  }
  return address;
}

bool IsOwnMachineIpv4(std::uint32_t address) {
  const std::uint32_t first = address >> 24;
  return first == 127 || first == 0;
}

}  // namespace

// Returns the bytes in network order. Groups are written from the front as if "::" took no room,
// its place is remembered, and the groups after it are moved to the end once their number is
// known.
std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text) {
  std::array<std::uint8_t, 16> address{};
  std::size_t filled = 0;          // bytes written
  std::optional<std::size_t> gap;  // where "::" stands, in bytes
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  } else if (text.starts_with(':')) {
    return std::nullopt;
  }
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    // A dotted IPv4 tail is accepted only as the last group; elsewhere the "." fails the hex test
    // below.
    if (colon == std::string_view::npos && util::Contains(group, ".")) {
      const auto v4 = ParseDottedQuad(group);
      if (!v4 || filled + 4 > 16) return std::nullopt;
      for (int shift = 24; shift >= 0; shift -= 8) {
        address[filled++] = static_cast<std::uint8_t>(*v4 >> shift);
      }
      break;
    }
    if (group.empty() || group.size() > 4 || !std::ranges::all_of(group, IsHex)) {
      return std::nullopt;
    }
    if (filled + 2 > 16) return std::nullopt;
    unsigned value = 0;
    for (const char c : group) value = value * 16 + static_cast<unsigned>(HexValue(c));
    address[filled++] = static_cast<std::uint8_t>(value >> 8);
    address[filled++] = static_cast<std::uint8_t>(value);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (text.starts_with(':')) {
      // With a second "::" the number of zeros each stands for would be ambiguous.
      if (gap) return std::nullopt;
      gap = filled;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a final single ":"
    }
  }
  if (!gap) return filled == 16 ? std::optional(address) : std::nullopt;
  // "::" stands for at least one zero group.
  if (filled == 16) return std::nullopt;
  const std::size_t tail = filled - *gap;
  // For "::1" the gap is 0 and two bytes are filled: they move to bytes 14 and 15, and the fill
  // clears bytes 0 to 13. Copying backward keeps overlapping bytes intact.
  std::copy_backward(address.begin() + static_cast<std::ptrdiff_t>(*gap),
                     address.begin() + static_cast<std::ptrdiff_t>(filled), address.end());
  std::fill_n(address.begin() + static_cast<std::ptrdiff_t>(*gap), 16 - *gap - tail, 0);
  return address;
}

bool IsOwnMachineAddress(std::string_view host) {
  // Decoded first, so an escaped spelling such as "%3127.0.0.1" is recognised as 127.0.0.1. Names
  // are not looked up: a host that is no address gives false.
  std::string decoded = PercentDecode(host);
  if (decoded.starts_with('[')) {
    if (!decoded.ends_with(']')) return false;
    std::string_view inner = std::string_view(decoded).substr(1, decoded.size() - 2);
    inner = inner.substr(0, inner.find('%'));  // the zone names an interface
    const auto address = ParseIpv6(inner);
    if (!address) return false;
    // IPv4-compatible (::/96) or IPv4-mapped (::ffff:0:0/96).
    const bool zeros =
        std::all_of(address->begin(), address->begin() + 10, [](std::uint8_t b) { return b == 0; });
    const bool compatible = zeros && (*address)[10] == 0 && (*address)[11] == 0;
    const bool mapped = zeros && (*address)[10] == 0xff && (*address)[11] == 0xff;
    if (!compatible && !mapped) return false;
    return IsOwnMachineIpv4(static_cast<std::uint32_t>((*address)[12]) << 24 |
                            static_cast<std::uint32_t>((*address)[13]) << 16 |
                            static_cast<std::uint32_t>((*address)[14]) << 8 | (*address)[15]);
  }
  // One final dot, the mark of a fully qualified name, is dropped because ParseIpv4 would refuse
  // "127.0.0.1.".
  if (decoded.ends_with('.')) decoded.pop_back();
  const auto address = ParseIpv4(decoded);
  return address && IsOwnMachineIpv4(*address);
}

}  // namespace oxtel::host::http

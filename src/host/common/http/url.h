// The URL handling of the program, and its one URL splitter: splitting URI
// references and resolving them against a base (RFC 3986), splitting an
// absolute URL, making it fit for a request line, comparing origins and
// hiding credentials in texts meant for people, and reading IP addresses as
// the resolver does. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/http/encoding.h"
#include "util/result.h"

namespace oxtel::host::http {

// A URI reference (RFC 3986, 4.1) split into its parts, as written (nothing
// decoded). An absent part is std::nullopt; the path is always there,
// possibly empty.
struct UriReference {
  std::optional<std::string> scheme;     // as written, without the ":"
  std::optional<std::string> authority;  // after "//", up to the path
  std::string path;
  std::optional<std::string> query;     // after "?" up to "#"
  std::optional<std::string> fragment;  // after "#"
};

// Splits `text` by the generic syntax (RFC 3986, appendix B). Never fails:
// any text is a reference, and a scheme is taken only when the text before
// the first ":" (and before any "/", "?" or "#") is a valid scheme name.
UriReference SplitUriReference(std::string_view text);

// The text of `reference`: SplitUriReference's inverse.
std::string FormatUriReference(const UriReference& reference);

// `reference` resolved against `base` (RFC 3986, 5.2.2, strict: a scheme in
// the reference always wins), dot segments removed; the fragment is the
// reference's.
UriReference ResolveUriReference(const UriReference& base, const UriReference& reference);

// The parts of an authority ("[userinfo@]host[:port]"), as written.
struct Authority {
  std::string userinfo;  // without the "@"; "" when absent
  std::string host;      // an IPv6 literal keeps its brackets; may be ""
  std::string port;      // "" when absent; not checked to be digits
};

// Splits `authority` at its last "@" and at the ":" of the port (the last
// one, or the one after an IPv6 literal's "]"). Fails with "missing \"]\" in
// host", or "invalid port" when something other than ":" follows the "]".
util::Result<Authority> SplitAuthority(std::string_view authority);

// `text` with each "%" followed by two hex digits replaced by the byte they
// stand for; any other "%" stays.
std::string PercentDecode(std::string_view text);

// The pieces of an absolute URL, as written (nothing decoded).
struct UrlParts {
  std::string scheme;                // lower-cased
  std::string userinfo;              // "user:password" without the "@"; "" when absent
  std::string host;                  // an IPv6 literal keeps its brackets
  std::string port;                  // digits; "" when absent
  std::string path;                  // from the first "/" up to "?" or "#"; may be ""
  std::optional<std::string> query;  // after "?" up to "#"
};

// The lower-cased scheme of `url` (the text before its first ":" when that
// is a valid scheme name); "" when there is none.
std::string UrlScheme(std::string_view url);

// Splits `url` ("scheme://[userinfo@]host[:port][/path][?query][#fragment]").
// The fragment is dropped. Fails with a short cause ("missing protocol
// scheme", "missing host", "invalid port", "invalid control character in
// URL") when `url` is not of that form.
util::Result<UrlParts> ParseUrl(std::string_view url);

// The pieces of the absolute URL `reference`, with ParseUrl's errors except
// that control characters are not looked for.
util::Result<UrlParts> ParseUrl(const UriReference& reference);

// The URL text of `parts`. Bytes that a request line cannot carry (blank,
// control and non-ASCII bytes, and "\"<>\\^`{|}") in the path and the query
// are percent-encoded, as is a "%" not followed by two hex digits; existing
// escapes stay. An empty path becomes "/".
std::string FormatRequestUrl(const UrlParts& parts);

// Appends `fields`, form-encoded, to the query of `parts` after the existing
// query (joined by "&"); nothing changes when `fields` is empty.
void AppendQuery(UrlParts& parts, const std::vector<FormField>& fields);

// The port that `parts` reaches: its own, else 80 for http and 443 for https.
std::string EffectivePort(const UrlParts& parts);

// True when both URLs have the same scheme, host (without regard to ASCII
// case) and effective port.
bool SameOrigin(const UrlParts& a, const UrlParts& b);

// `url` with any "userinfo@" of its authority removed, for error texts and
// traces. Works on text that does not parse as a URL, too.
std::string RedactUrl(std::string_view url);

// The IPv4 address `text` names in any form inet_aton takes: one to four
// parts separated by ".", each decimal, octal (a leading "0") or hex ("0x"),
// every part but the last one byte, the last filling the bytes that remain
// ("127.1", "0x7f.1" and "2130706433" are all 127.0.0.1). Nothing for any
// other text (an empty part, a final ".", a digit outside the part's base,
// a part too large, anything after the number).
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// The IPv6 address `text` (without brackets) names in any form inet_pton
// takes: eight groups of one to four hex digits separated by ":", at most
// one "::" standing for one or more zero groups, and a dotted IPv4 address
// (four decimal parts of 0 to 255 without leading zeros) in place of the
// last two groups. Nothing for any other text.
std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text);

// Whether `host` (a URL's host as written: a name, an IPv4 address in any
// form ParseIpv4 takes, or a bracketed IPv6 literal; percent-encoded or
// not, with or without a final ".", an IPv6 zone ignored) is an address of
// the machine the program runs on: 127.0.0.0/8, 0.0.0.0/8 (which Linux
// connects to the machine itself), or an IPv6 address that embeds one of
// them, IPv4-mapped (::ffff:0:0/96) or IPv4-compatible (::/96, so ::1 and ::
// too). Names are not resolved: "localhost" is not an address.
bool IsOwnMachineAddress(std::string_view host);

}  // namespace oxtel::host::http

#include "plugin/openapi/location.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <utility>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/url.h"
#include "plugin/i18n/i18n.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::openapi {

namespace {

// Characters, not bytes: the length limits are about what the user typed.
std::size_t countCharacters(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(util::DecodeRune(text).size);
    ++count;
  }
  return count;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The host and path of `text` read as a URI reference, or nothing when it is
// not one: a control character, a "%" not followed by two hex digits, a ":" in
// the first segment that does not end a valid scheme name, a "]" missing or
// followed by something other than a port, a port that is not digits.
// Characters the generic syntax leaves to the scheme (non-ASCII letters in a
// host, say) are left to the shape check.
struct HostAndPath {
  std::string host;
  std::string path;
};

std::optional<HostAndPath> hostAndPath(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])))
      return std::nullopt;
  }
  const host::http::UriReference reference = host::http::SplitUriReference(text);
  const std::size_t firstColon = text.find(':');
  if (!reference.scheme && firstColon != std::string_view::npos &&
      firstColon < text.find_first_of("/?#")) {
    return std::nullopt;
  }
  HostAndPath parts{.host = {}, .path = reference.path};
  if (reference.authority) {
    auto authority = host::http::SplitAuthority(*reference.authority);
    if (!authority) return std::nullopt;
    // Only an IPv6 literal may hold a ":" before the port.
    if (!authority->host.starts_with('[') && util::Contains(authority->host, ":"))
      return std::nullopt;
    if (!std::ranges::all_of(authority->port, isAsciiDigit)) return std::nullopt;
    parts.host = std::move(authority->host);
  }
  return parts;
}

// Pieces of the syntax checks. White space is that of any script (RE2's \s
// covers ASCII only); letters and digits are those of any script too.
constexpr std::string_view kSpace = R"(\t\n\v\f\r \x{85}\pZ)";
constexpr std::string_view kAlnum = R"([\pL\pM\pN])";
constexpr std::string_view kIpv4 = R"((?:22[0-3]|2[01][0-9]|1[0-9][0-9]|[1-9][0-9]?))"
                                   R"((?:\.(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3})";

std::string join(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view piece : pieces) out += piece;
  return out;
}

const RE2& urlShape() {
  static const std::string label = join({kAlnum, R"((?:[\pL\pM\pN-]*)", kAlnum, ")?"});
  static const RE2 pattern(join({
      R"((?:(?:ftp|tcp|udp|wss?|https?)://)?)",
      "(?:[^",
      kSpace,
      R"(/?#@\[\]]+@)?)",
      "(",
      kIpv4,
      R"(|\[[0-9A-Fa-f:.]+\]|)",
      label,
      R"((?:\.)",
      label,
      ")*)",
      "(?::[0-9]{1,5})?",
      "(?:[/?#][^",
      kSpace,
      "]*)?",
  }));
  return pattern;
}

const RE2& ipv4() {
  static const RE2 pattern(kIpv4);
  return pattern;
}

const RE2& windowsPath() {
  static const RE2 pattern(R"([A-Za-z]:\\(?:[^\\/:*?"<>|\r\n]+(?:\\[^\\/:*?"<>|\r\n]+)*\\?)?)");
  return pattern;
}

const RE2& slashPath() {
  static const RE2 pattern(R"((?:/[\pL\pM\pN.:]+(?:_[\pL\pM\pN.:]+)*(?:-[\pL\pM\pN.:]+)*)+/?)");
  return pattern;
}

// The authority of a typed location: after "://", or from the start of a
// text without a scheme that goes on with a port or a path ("127.1:8080/x");
// nothing for a bare word, which names an application.
std::optional<host::http::Authority> typedAuthority(std::string_view text) {
  std::size_t start = 0;
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    start = scheme + 3;
  } else if (text.find_first_of(":/") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  auto authority = host::http::SplitAuthority(text.substr(start, end - start));
  if (!authority) return std::nullopt;
  return std::move(*authority);
}

// A host of digits and dots is read as an address, never as a name, so that
// the address rules (first number 1 to 223) cannot be sidestepped.
bool validHost(std::string_view host) {
  if (host.starts_with('[')) {
    return host::http::ParseIpv6(host.substr(1, host.size() - 2)).has_value();
  }
  for (const char c : host) {
    if (!isAsciiDigit(c) && c != '.') return true;
  }
  return RE2::FullMatch(host, ipv4());
}

}  // namespace

bool isLocalHost(std::string_view url) {
  static constexpr std::array<std::string_view, 5> markers = {"127.0.0.1", "localhost", "0.0.0.0",
                                                              "::1", "127.0.0.0/8"};
  for (const std::string_view marker : markers) {
    if (util::Contains(url, marker)) return true;
  }
  const auto authority = typedAuthority(url);
  return authority && host::http::IsOwnMachineAddress(authority->host);
}

std::string cleanLocation(std::string_view path) {
  if ((util::Contains(path, ".yaml") || util::Contains(path, ".json")) &&
      !util::Contains(path, "/")) {
    return ".\\" + std::string(path);
  }
  return std::string(path);
}

std::string convertLocationToName(std::string_view location) {
  std::size_t start = 0;
  if (const std::size_t slash = location.rfind('/'); slash != std::string_view::npos) {
    start = slash + 1;
  } else if (const std::size_t backslash = location.rfind('\\');
             backslash != std::string_view::npos) {
    start = backslash + 1;
  }
  for (const std::string_view extension : {".yaml", ".json", ".yml"}) {
    const std::size_t end = location.rfind(extension);
    if (end == std::string_view::npos) continue;
    // The extension belongs to a directory: the last part has none of its own.
    if (end < start) return std::string(location.substr(start));
    return std::string(location.substr(start, end - start));
  }
  return std::string(location);
}

bool IsURL(std::string_view text) {
  const std::size_t length = countCharacters(text);
  if (length < 4 || length > 2082 || text.starts_with('.')) return false;
  const auto reference = hostAndPath(text);
  if (!reference) return false;
  if (reference->host.starts_with('.')) return false;
  if (reference->host.empty() && !reference->path.empty() && !util::Contains(reference->path, "."))
    return false;
  re2::StringPiece host;
  if (!RE2::FullMatch(text, urlShape(), &host)) return false;
  return validHost(std::string_view(host.data(), host.size()));
}

bool IsFilePath(std::string_view text) {
  if (RE2::FullMatch(text, windowsPath())) return countCharacters(text.substr(3)) <= 32767;
  return RE2::FullMatch(text, slashPath());
}

bool IsExistingLocalFile(const std::string& location) {
  if (util::Contains(location, "://")) return false;
  std::error_code ignored;
  return std::filesystem::is_regular_file(util::Utf8Path(location), ignored);
}

bool NamesMissingDocument(std::string_view typed) {
  if (util::Contains(typed, "://")) return false;
  const std::string path = util::ToLowerAscii(host::http::SplitUriReference(typed).path);
  return path.ends_with(".json") || path.ends_with(".yaml") || path.ends_with(".yml");
}

namespace {

// A text the user typed, as messages show it.
std::string shown(std::string_view text) {
  return host::terminal::ColorizeBold(util::SafeText(text), host::terminal::kBlue);
}

// The path a "file:" URL names, decoded (with "//host" in front when the
// host is not this machine, and without the "/" before a drive letter), or
// nothing when `typed` is no file URL with a path.
std::optional<std::string> fileUrlPath(std::string_view typed) {
  const host::http::UriReference reference = host::http::SplitUriReference(typed);
  if (!reference.scheme || util::ToLowerAscii(*reference.scheme) != "file" ||
      reference.path.empty()) {
    return std::nullopt;
  }
  std::string path = host::http::PercentDecode(reference.path);
  if (reference.authority && !reference.authority->empty() &&
      util::ToLowerAscii(*reference.authority) != "localhost") {
    return "//" + *reference.authority + path;
  }
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 3 && path[0] == '/' && isLetter(path[1]) && path[2] == ':') path.erase(0, 1);
  return path;
}

// Whether the decimal digits `port` name a port a request can use.
bool usablePort(std::string_view port) {
  const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  return !digits.empty() && digits.size() <= 5 && std::stoul(std::string(digits)) <= 65535;
}

ClassifiedLocation route(const std::string& typed, const LocationRules& rules) {
  std::string location = rules.clean_bare_names ? cleanLocation(typed) : typed;
  const bool local = isLocalHost(location);
  if (local) return {LocationKind::kLocalMachine, std::move(location)};
  const bool url = IsURL(location) || util::Contains(location, "http://") ||
                   (rules.https_text_is_url && util::Contains(location, "https://"));
  if (!url && (IsFilePath(location) || util::Contains(location, "./") ||
               (rules.document_names_are_files &&
                (util::Contains(location, ".json") || util::Contains(location, ".yaml") ||
                 util::Contains(location, ".yml"))))) {
    return {LocationKind::kFile, std::move(location)};
  }
  // The service could never fetch a document name without a scheme: one
  // that is no file here is a file the user misnamed (or, for generate, an
  // app of that very name).
  if (NamesMissingDocument(typed)) return {LocationKind::kMissingDocument, typed};
  return {url ? LocationKind::kURL : LocationKind::kAppName, std::move(location)};
}

}  // namespace

util::Result<ClassifiedLocation> ClassifyLocation(const std::string& typed,
                                                  const LocationRules& rules) {
  if (IsExistingLocalFile(typed)) return ClassifiedLocation{LocationKind::kFile, typed};
  if (auto path = fileUrlPath(typed)) {
    return util::Fail(
        i18n::T("'{{.Location}}' is a file URL: give the path of the file itself, "
                "as in '{{.Path}}'",
                {{"Location", shown(typed)}, {"Path", shown(*path)}}));
  }
  ClassifiedLocation classified = route(typed, rules);
  if (classified.kind != LocationKind::kURL && classified.kind != LocationKind::kLocalMachine) {
    return classified;
  }
  // The URL check takes one to five digits as a port; a port outside 1 to
  // 65535 could never be reached.
  const auto authority = typedAuthority(classified.location);
  if (authority && !authority->port.empty() && std::ranges::all_of(authority->port, isAsciiDigit) &&
      !usablePort(authority->port)) {
    return util::Fail(i18n::T(
        "The port {{.Port}} in '{{.Location}}' is out of range: a port is a number from 1 to "
        "65535",
        {{"Port", shown(authority->port)}, {"Location", shown(typed)}}));
  }
  return classified;
}

}  // namespace oxtel::plugin::openapi

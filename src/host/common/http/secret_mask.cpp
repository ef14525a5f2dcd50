#include "host/common/http/secret_mask.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "host/common/http/url.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::host::http {
namespace {

// A secret shorter than this is not searched for elsewhere: masking every
// "1" of a trace would hide nothing and spoil the rest.
constexpr std::size_t kShortestSecret = 4;

constexpr std::string_view kSecretFields[] = {"access_token", "refresh_token", "id_token",
                                              "password", "client_secret"};

// A member of a JSON text with a string value: its name (group 1) and its
// value (group 2), both as written. The name is only looked for in the
// spellings a secret field's name can take: ASCII letters, digits and "_",
// other characters than ASCII (which may fold to ASCII letters) and \u
// escapes.
const RE2& jsonMemberPattern() {
  static const RE2 pattern(
      R"re("((?:[A-Za-z0-9_]|[^\x00-\x7f]|\\u[0-9A-Fa-f]{4})+)"\s*:\s*"((?:[^"\\]|\\.)*)")re");
  return pattern;
}

// A field of a form or query: what stands before it (group 1: the start, a
// JSON-escaped "&" or any character a name cannot hold), its name (group 2)
// and its value (group 3). The value ends where a form value cannot go on,
// so that the text around a query inside a JSON string or a message (a
// quote, a blank, a JSON escape) stays; a JSON-escaped "/" is part of it.
const RE2& formFieldPattern() {
  static const RE2 pattern(
      R"re((^|\\u0026|[^A-Za-z0-9_.~%+-])([A-Za-z0-9_.~%+-]+)=((?:[^&#\s"'<>\\]|\\/)*))re");
  return pattern;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// `name` (already decoded) is one of the secret fields under the case
// folding the program's JSON decoder matches members with.
bool IsSecretField(std::string_view name) {
  const bool ascii = IsAscii(name);
  for (const std::string_view field : kSecretFields) {
    if (ascii ? util::EqualFoldAscii(name, field) : util::EqualFold(name, field)) return true;
  }
  return false;
}

// The text of a JSON string's content, or `content` itself when it does not
// decode.
std::string JsonUnescape(std::string_view content) {
  if (content.find('\\') == std::string_view::npos) return std::string(content);
  const auto decoded = nlohmann::json::parse("\"" + std::string(content) + "\"", nullptr, false);
  return decoded.is_string() ? decoded.get<std::string>() : std::string(content);
}

// A form-encoded value decoded: "+" is a blank, "%XX" a byte; a "%" without
// two hexadecimal digits stays as it is.
std::string FormUnescape(std::string_view value) {
  return PercentDecode(util::ReplaceAll(value, "+", " "));
}

struct Span {
  std::size_t begin;
  std::size_t end;
  bool removed;  // dropped, rather than replaced by the mask
};

std::string_view Piece(std::string_view text, const Span& span) {
  return text.substr(span.begin, span.end - span.begin);
}

// Calls `visit` with the groups of each match of `pattern` in `text`, left to
// right, matches not overlapping.
template <int kGroups, class Visit>
void ForEachMatch(std::string_view text, const RE2& pattern, Visit visit) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[kGroups + 1];
  std::size_t pos = 0;
  while (pos <= text.size() &&
         pattern.Match(input, pos, text.size(), RE2::UNANCHORED, groups, kGroups + 1)) {
    const auto span = [&text](const re2::StringPiece& group) {
      const auto begin = static_cast<std::size_t>(group.data() - text.data());
      return Span{begin, begin + group.size(), false};
    };
    Span spans[kGroups + 1];
    for (int i = 0; i <= kGroups; ++i) spans[i] = span(groups[i]);
    visit(spans);
    pos = spans[0].end > pos ? spans[0].end : pos + 1;
  }
}

// The values of the secret members of a JSON text.
std::vector<Span> JsonSecretValues(std::string_view text) {
  std::vector<Span> found;
  ForEachMatch<2>(text, jsonMemberPattern(), [&](const Span* groups) {
    if (IsSecretField(JsonUnescape(Piece(text, groups[1])))) found.push_back(groups[2]);
  });
  return found;
}

// The values of the secret fields of a form or query, wherever one stands
// in `text`.
std::vector<Span> FormSecretValues(std::string_view text) {
  std::vector<Span> found;
  ForEachMatch<3>(text, formFieldPattern(), [&](const Span* groups) {
    if (IsSecretField(FormUnescape(Piece(text, groups[2])))) found.push_back(groups[3]);
  });
  return found;
}

// How a URL's "scheme://" and the "@" after its user information are
// spelled: as they are, inside a JSON string with its "/" escaped, and
// percent-encoded (in a query or a form).
struct UrlSpelling {
  std::string_view separator;
  std::string_view at;
  bool encoded;
};
constexpr UrlSpelling kUrlSpellings[] = {
    {"://", "@", false}, {":\\/\\/", "@", false}, {"%3A%2F%2F", "%40", true}};

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         util::EqualFoldAscii(text.substr(0, prefix.size()), prefix);
}

// Whether the authority of a URL spelled so ends at the start of `rest`: at
// its path, query or fragment, or at a character no URL in a text holds.
bool EndsAuthority(std::string_view rest, bool encoded) {
  const auto c = static_cast<unsigned char>(rest.front());
  constexpr std::string_view kEnds = "/?#\\\"'<>";
  if (c <= 0x20 || c == 0x7f || kEnds.find(static_cast<char>(c)) != std::string_view::npos) {
    return true;
  }
  if (!encoded) return false;
  return c == '&' || StartsWithFolded(rest, "%2F") || StartsWithFolded(rest, "%3F") ||
         StartsWithFolded(rest, "%23");
}

// The user information of each URL in `text` together with the "@" that
// ends it, in any of the spellings above; the spans are removed when the
// text is shown, as RedactUrl removes them from a URL.
std::vector<Span> UrlCredentials(std::string_view text) {
  std::vector<Span> found;
  for (const UrlSpelling& spelling : kUrlSpellings) {
    std::size_t from = 0;
    while ((from = text.find(spelling.separator.front(), from)) != std::string_view::npos) {
      if (!StartsWithFolded(text.substr(from), spelling.separator)) {
        ++from;
        continue;
      }
      const std::size_t start = from + spelling.separator.size();
      std::size_t end = start;
      while (end < text.size() && !EndsAuthority(text.substr(end), spelling.encoded)) ++end;
      // The last "@" ends the user information.
      for (std::size_t at = end; at-- > start;) {
        if (StartsWithFolded(text.substr(at, end - at), spelling.at)) {
          found.push_back({start, at + spelling.at.size(), true});
          break;
        }
      }
      from = end;
    }
  }
  return found;
}

}  // namespace

bool IsSecretHeader(std::string_view name) {
  return util::EqualFoldAscii(name, "Authorization") ||
         util::EqualFoldAscii(name, "Proxy-Authorization") ||
         util::EqualFoldAscii(name, "Cookie") || util::EqualFoldAscii(name, "Set-Cookie");
}

std::vector<std::string> CollectSecrets(const Request& request) {
  std::vector<std::string> found;
  const auto add = [&found](std::string_view value) {
    if (value.size() < kShortestSecret) return;
    found.emplace_back(value);
    found.push_back(QueryEscape(value));
    std::string json = nlohmann::json(std::string(value))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    json = json.substr(1, json.size() - 2);
    found.push_back(util::ReplaceAll(json, "/", "\\/"));
    found.push_back(std::move(json));
  };
  // The user information of a URL ("user:password", possibly encoded), and
  // its password alone.
  const auto add_user_information = [&add](std::string_view spelled) {
    add(spelled);
    const std::string decoded = PercentDecode(spelled);
    for (const std::string& userinfo : {decoded, PercentDecode(decoded)}) {
      add(userinfo);
      if (const auto colon = userinfo.find(':'); colon != std::string::npos) {
        add(std::string_view(userinfo).substr(colon + 1));
      }
    }
  };
  const auto scan = [&](std::string_view text) {
    for (const Span& value : FormSecretValues(text)) {
      add(Piece(text, value));
      add(FormUnescape(Piece(text, value)));
    }
    for (const Span& value : JsonSecretValues(text)) {
      add(Piece(text, value));
      add(JsonUnescape(Piece(text, value)));
    }
    for (const Span& credentials : UrlCredentials(text)) {
      std::string_view userinfo = Piece(text, credentials);
      userinfo.remove_suffix(userinfo.ends_with('@') ? 1 : 3);
      add_user_information(userinfo);
    }
  };
  for (const Header& header : request.headers) {
    if (!IsSecretHeader(header.name)) continue;
    add(header.value);
    // "Bearer <token>": the token alone as well.
    if (const auto blank = header.value.find(' '); blank != std::string::npos) {
      add(util::TrimSpace(std::string_view(header.value).substr(blank + 1)));
    }
  }
  for (const auto& [name, value] : request.query) {
    if (IsSecretField(name)) add(value);
    scan(value);
  }
  scan(request.url);
  if (request.body) scan(*request.body);
  return found;
}

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<Span> spans = UrlCredentials(text);
  for (const std::vector<Span>& values : {JsonSecretValues(text), FormSecretValues(text)}) {
    spans.insert(spans.end(), values.begin(), values.end());
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string masked;
  masked.reserve(text.size());
  std::size_t shown = 0;
  for (std::size_t i = 0; i < spans.size();) {
    // Overlapping spans are hidden as one, masked when any of them is.
    Span merged = spans[i];
    for (++i; i < spans.size() && spans[i].begin < merged.end; ++i) {
      merged.end = std::max(merged.end, spans[i].end);
      merged.removed = merged.removed && spans[i].removed;
    }
    if (merged.begin < shown) merged.begin = shown;
    masked.append(text.substr(shown, merged.begin - shown));
    if (!merged.removed) masked.append(kPrivateDataHidden);
    shown = merged.end;
  }
  masked.append(text.substr(shown));
  for (const std::string& secret : secrets)
    masked = util::ReplaceAll(masked, secret, kPrivateDataHidden);
  return masked;
}

}  // namespace oxtel::host::http

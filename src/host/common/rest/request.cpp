/*
 * Collects the parts of an HTTP request through chained calls and turns them into one transport
 * request. The setters only store what they are given, with header names put in canonical form and
 * JSON already encoded to text. Build then works out the URL, copies the header lines and picks
 * one body source, reading file and body streams at that point. Problems with the URL, a stream or
 * a JSON value therefore surface as Build's result, since the chained calls have no way to report
 * them.
 */
#include "host/common/rest/request.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/common/http/url.h"
#include "util/strings.h"

namespace oxtel::host::rest {
namespace {

// The bytes an HTTP token (and so a header name) may hold.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Gives 0 to 15 for a hex digit of either case and -1 for other characters, so callers must test
// the sign before doing arithmetic with it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of one query key or value. A "%" that starts no valid escape
// is kept as it is rather than dropping the pair: the caller's data survives
// the re-encoding.
std::string QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // The bound asks for two characters after the "%": in "%41" it holds with 0 + 2 < 3, while
      // "%4" fails it and is copied as it stands.
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the byte for "/".
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Skips the two digits; the loop's own step moves past the "%".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits a query into decoded pairs in their written order, keeping repeated names. "a=1&&b" gives
// ("a", "1") and ("b", ""): empty pieces are dropped, and a name without "=" gets an empty value.
std::vector<http::FormField> ParseQuery(std::string_view query) {
  std::vector<http::FormField> fields;
  for (const std::string& pair : util::Split(query, "&")) {
    if (pair.empty()) continue;
    // Only the first "=" separates, so "a=b=c" is the name "a" with the value "b=c". Splitting
    // comes before decoding, so that an escaped "&" or "=" stays part of its name or value.
    const auto equals = pair.find('=');
    if (equals == std::string::npos) {
      fields.emplace_back(QueryUnescape(pair), "");
    } else {
      fields.emplace_back(QueryUnescape(std::string_view(pair).substr(0, equals)),
                          QueryUnescape(std::string_view(pair).substr(equals + 1)));
    }
  }
  return fields;
}

// The whole remaining content of `stream`; an input file stream is closed
// afterwards so the file is released as soon as its bytes are in memory.
util::Result<std::string> ReadAll(std::istream& stream, std::string_view what) {
  std::ostringstream content;
  // Inserting from a buffer that yields no characters sets failbit on the destination, so the end
  // of input is tested first and an empty stream gives "".
  if (stream.peek() != std::char_traits<char>::eof()) content << stream.rdbuf();
  const bool failed = stream.bad();
  if (auto* file = dynamic_cast<std::ifstream*>(&stream)) file->close();
  if (failed) return util::Fail("Error reading " + std::string(what));
  return content.str();
}

// Leaves exactly one line called `name`: the first one keeps its position and takes the new value,
// and later ones are erased. Names are compared byte for byte, so callers must pass the canonical
// form.
void SetHeader(std::vector<http::Header>& header, std::string name, std::string value) {
  auto first = std::find_if(header.begin(), header.end(),
                            [&](const http::Header& line) { return line.name == name; });
  if (first == header.end()) {
    // `name` is moved only on this path, which returns; the erase below still compares against it.
    header.push_back({std::move(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  header.erase(std::remove_if(std::next(first), header.end(),
                              [&](const http::Header& line) { return line.name == name; }),
               header.end());
}

// Standard alphabet, padded.
std::string Base64(std::string_view data) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Packs three bytes into 24 bits. The step through unsigned char keeps a byte of 0x80 or above
    // from being sign-extended over its neighbours.
    const auto n = static_cast<unsigned>(static_cast<unsigned char>(data[i])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(data[i + 1])) << 8 |
                   static_cast<unsigned>(static_cast<unsigned char>(data[i + 2]));
    // Each 6-bit slice, highest first, indexes the alphabet: "Man" is 0x4D616E, which gives 19,
    // 22, 5 and 46, so "TWFu".
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left over; the missing ones count as zero bits and "=" fills the group up
  // to four. "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (const std::size_t tail = data.size() - i; tail > 0) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(data[i])) << 16;
    if (tail == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(data[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += tail == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  return "Basic " + Base64(std::string(user) + ":" + std::string(password));
}

// One pass with a flag saying whether the next letter starts a word: "x-REQUEST-id" becomes
// "X-Request-Id". The case change is plain ASCII arithmetic and so does not depend on the locale.
std::string CanonicalHeaderKey(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); })) {
    return std::string(name);
  }
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Any character other than "-" clears the flag, digits included, so "x-1A" becomes "X-1a".
    upper = c == '-';
  }
  return key;
}

Request::Request(std::string rawUrl) : rawUrl_(std::move(rawUrl)) {}

Request& Request::Method(std::string method) {
  method_ = std::move(method);
  return *this;
}

// Lines of the same name are kept side by side here, unlike in Set.
Request& Request::Add(std::string_view name, std::string value) {
  header_.push_back({CanonicalHeaderKey(name), std::move(value)});
  return *this;
}

Request& Request::Set(std::string_view name, std::string value) {
  SetHeader(header_, CanonicalHeaderKey(name), std::move(value));
  return *this;
}

Request& Request::Query(std::string name, std::string value) {
  queryParams_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::Field(std::string name, std::string value) {
  formParams_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::File(std::string fieldName, rest::File file) {
  files_.emplace_back(std::move(fieldName), std::move(file));
  return *this;
}

// All body forms share one variant, so the last call to a Body overload decides.
Request& Request::Body(std::string bytes) {
  body_ = std::move(bytes);
  return *this;
}

Request& Request::Body(std::shared_ptr<std::istream> stream) {
  // A null stream is stored as "no body", which lets Build dereference a stored stream without a
  // check.
  if (stream) {
    body_ = std::move(stream);
  } else {
    body_ = std::monostate{};
  }
  return *this;
}

Request& Request::setJsonBody(std::string text) {
  // The writer spells a number that is not finite as it is, which no JSON
  // reader accepts: such a value has no JSON form.
  const bool valid = nlohmann::json::accept(text);
  // `valid` is worked out before `text` is moved. A bad value is only recorded here and makes
  // Build fail if this body is the one chosen.
  body_ = JsonText{std::move(text), valid};
  return *this;
}

util::Result<std::string> Request::buildUrl() const {
  // Without added parameters the URL is passed on as written, neither parsed nor re-encoded.
  if (queryParams_.empty()) return rawUrl_;
  auto parts = http::ParseUrl(rawUrl_);
  if (!parts) {
    return util::Fail("parse " + util::Quote(http::RedactUrl(rawUrl_)) + ": " +
                      parts.error().message);
  }
  // The existing query is decoded first because EncodeForm encodes everything again; otherwise its
  // escapes would be encoded twice.
  std::vector<http::FormField> query = ParseQuery(parts->query.value_or(""));
  query.insert(query.end(), queryParams_.begin(), queryParams_.end());
  // With "?b=2&a=1" and an added a=0 the order becomes a=1, a=0, b=2: the URL's own values stay
  // ahead of added ones of the same name.
  std::stable_sort(
      query.begin(), query.end(),
      [](const http::FormField& a, const http::FormField& b) { return a.first < b.first; });
  parts->query = http::EncodeForm(query);
  return http::FormatRequestUrl(*parts);
}

util::Result<http::Request> Request::Build() const {
  http::Request request;
  request.method = method_;
  OXTEL_TRY_ASSIGN(auto url, buildUrl());
  request.url = std::move(url);
  // A copy, so the Content-Type set below does not change the lines held by this object.
  request.headers = header_;

  // The branches run from files to form fields to the body value, and the first that applies wins;
  // a stored body is ignored once a file or field exists.
  if (!files_.empty()) {
    std::vector<http::MultipartPart> parts;
    for (const auto& [fieldName, file] : files_) {
      http::MultipartPart part{.name = fieldName, .filename = file.Name, .content_type = file.Type};
      // A file without content still gets its part, with an empty body.
      if (file.Content) {
        OXTEL_TRY_ASSIGN(auto content, ReadAll(*file.Content, "file " + util::Quote(file.Name)));
        part.content = std::move(content);
      }
      parts.push_back(std::move(part));
    }
    for (const auto& [name, value] : formParams_) {
      parts.push_back({.name = name, .content = value});
    }
    http::MultipartBody body = http::EncodeMultipart(std::move(parts));
    // The multipart media type names the boundary used in the encoded bytes, so the two must come
    // from the same encoding; a caller's value would not match.
    SetHeader(request.headers, "Content-Type", std::move(body.content_type));
    request.body = std::move(body.bytes);
  } else if (!formParams_.empty()) {
    SetHeader(request.headers, "Content-Type", "application/x-www-form-urlencoded");
    request.body = http::EncodeForm(formParams_);
  } else if (const auto* bytes = std::get_if<std::string>(&body_)) {
    request.body = *bytes;
  } else if (const auto* stream = std::get_if<std::shared_ptr<std::istream>>(&body_)) {
    OXTEL_TRY_ASSIGN(auto content, ReadAll(**stream, "request body"));
    request.body = std::move(content);
  } else if (const auto* json = std::get_if<JsonText>(&body_)) {
    if (!json->valid) {
      return util::Fail("Invalid JSON request: unsupported value: a number that is not finite");
    }
    request.body = json->text;
  }
  return request;
}

}  // namespace oxtel::host::rest

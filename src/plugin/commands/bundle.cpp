/*
 * Turns an OpenAPI document that refers to other documents into one JSON text that holds what it
 * refers to. The entry functions at the end set aside roots that need no work, parse the rest and
 * give the tree to a Bundler, with a Source that decides what may be read: files below the current
 * directory, or URLs of the root's own origin. The Bundler follows references, loads documents by
 * id and gives a value a named place in the root, or copies it in place. Placed values are queued
 * with the document they came from and walked before they enter the root. An empty optional as
 * result means the root stays as it is.
 */
#include "plugin/commands/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plugin/openapi/reference_scan.h"
#include "plugin/commands/utils.h"
#include "plugin/i18n/i18n.h"
#include "sdk/common/file_helpers/file_helpers.h"
#include "util/json_decode.h"
#include "util/json_member_index.h"
#include "util/strings.h"
#include "util/yaml_decode.h"

namespace oxtel::plugin::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using i18n::TranslateMessage;

// Copies in place nest inside each other; beyond this the walk stops.
constexpr int kMaxWalkDepth = 4 * json::kMaxJsonDepth;
// Redirects followed for one document fetched from the user's machine.
constexpr int kMaxRedirects = 10;

// ---------------------------------------------------------------------------
// URI references

struct Uri {
  // An absent part differs from an empty one: "a?" has an empty query and "a" has none, and
  // composeUri writes the "?" back for the first alone.
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Plain ASCII tests: unlike the <cctype> functions they do not depend on the locale and take
// negative char values.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Splits without ever failing: what fits no other part ends up in the path, so callers judge the
// parts themselves. Nothing is percent-decoded here.
Uri parseUri(std::string_view text) {
  Uri uri;
  const std::size_t colon = text.find(':');
  // A colon counts as the end of a scheme only before the first "/", "?" or "#": "a/b:c" is a
  // path. With none of these in the text, find_first_of gives npos and the comparison holds.
  // "localhost:80" therefore reads as scheme "localhost" with path "80".
  if (colon != std::string_view::npos && colon > 0 && colon < text.find_first_of("/?#") &&
      isAlpha(text.front())) {
    bool valid = true;
    for (const char c : text.substr(0, colon)) {
      valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
    }
    if (valid) {
      uri.scheme = std::string(text.substr(0, colon));
      text.remove_prefix(colon + 1);
    }
  }
  // The fragment is cut off first, then the query, because "?" and "/" may stand in a fragment and
  // "/" in a query. In "a#b?c" the "?" belongs to the fragment.
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    uri.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    uri.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    // With query and fragment gone, the authority ends at the next "/" or at the end of the text.
    // In "//host/a" that slash is at 6, so the authority is the 4 characters from 2 on and "/a" is
    // left as the path.
    const std::size_t end = std::min(text.find('/', 2), text.size());
    uri.authority = std::string(text.substr(2, end - 2));
    text.remove_prefix(end);
  }
  uri.path = std::string(text);
  return uri;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view input) {
  // Moves the input over to the output one segment at a time, each with its leading slash.
  // "/a/b/../c" puts out "/a" and "/b"; at "/../c" the "/b" is dropped again and "/c" follows,
  // which makes "/a/c".
  std::string output;
  const auto dropLastSegment = [&output] {
    // On an empty output this does nothing, so a ".." above the top is lost: "/../x" becomes "/x".
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      // Takes 3 of the 4 characters: the last slash stays as the start of the next segment.
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      // A closing "/.." or "/." leaves a "/" behind, so the result still names a directory:
      // "/a/.." becomes "/".
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 to pass over the segment's own leading slash.
      const std::size_t end = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

// RFC 3986, 5.2.2 (strict: a scheme in the reference always wins).
Uri resolveUri(const Uri& base, const Uri& reference) {
  Uri target;
  if (reference.scheme) {
    target = reference;
    target.path = removeDotSegments(reference.path);
  } else {
    target.scheme = base.scheme;
    if (reference.authority) {
      target.authority = reference.authority;
      target.path = removeDotSegments(reference.path);
      target.query = reference.query;
    } else {
      target.authority = base.authority;
      // A reference such as "?v=2" or "#x" keeps the path of the base, and the base's query too
      // unless it brings its own.
      if (reference.path.empty()) {
        target.path = base.path;
        target.query = reference.query ? reference.query : base.query;
      } else {
        if (reference.path.starts_with('/')) {
          target.path = removeDotSegments(reference.path);
        } else if (base.authority && base.path.empty()) {
          target.path = removeDotSegments("/" + reference.path);
        } else {
          // The reference takes the place of what follows the last slash of the base:
          // "/v1/api.json" with "common.yaml" gives "/v1/common.yaml".
          const std::size_t slash = base.path.rfind('/');
          const std::string merged =
              (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) +
              reference.path;
          target.path = removeDotSegments(merged);
        }
        target.query = reference.query;
      }
    }
  }
  // A fragment of the base is not inherited, even by an empty reference.
  target.fragment = reference.fragment;
  return target;
}

// Puts back the delimiters parseUri took off, for the parts that are present. The text also serves
// as the id of a document, so equal parts must give equal text.
std::string composeUri(const Uri& uri) {
  std::string out;
  if (uri.scheme) out += *uri.scheme + ":";
  if (uri.authority) out += "//" + *uri.authority;
  out += uri.path;
  if (uri.query) out += "?" + *uri.query;
  if (uri.fragment) out += "#" + *uri.fragment;
  return out;
}

// The value 0 to 15 of a hex digit in either case, or -1 for another character.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so decoded text is not decoded again: "%2541" gives "%41". A "%" without
// two hex digits after it stays as it is, as in "100%".
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Scheme, host and port, with the scheme's default port filled in.
struct Origin {
  // All three parts are held normalized by originOf, which lets the defaulted comparison work on
  // plain text.
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

Origin originOf(const Uri& uri) {
  Origin origin;
  origin.scheme = util::ToLowerAscii(uri.scheme.value_or(""));
  std::string_view hostPort = uri.authority ? std::string_view(*uri.authority) : "";
  if (const std::size_t at = hostPort.rfind('@'); at != std::string_view::npos) {
    hostPort.remove_prefix(at + 1);
  }
  // The last colon starts the port unless a "]" follows it: "[::1]" has no port, "[::1]:8080" has
  // 8080.
  std::size_t colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && hostPort.find(']', colon) != std::string_view::npos) {
    colon = std::string_view::npos;  // inside a bracketed IPv6 address
  }
  origin.host = util::ToLowerAscii(hostPort.substr(0, colon));
  if (colon != std::string_view::npos) origin.port = std::string(hostPort.substr(colon + 1));
  if (origin.port.empty()) origin.port = origin.scheme == "https" ? "443" : "80";
  return origin;
}

// parseUri keeps the scheme as written, and schemes do not depend on case, hence the lower-casing.
// No scheme at all gives false.
bool isHttp(const std::optional<std::string>& scheme) {
  if (!scheme) return false;
  const std::string lower = util::ToLowerAscii(*scheme);
  return lower == "http" || lower == "https";
}

// ---------------------------------------------------------------------------
// JSON pointers (RFC 6901)

std::optional<std::vector<std::string>> pointerSegments(std::string_view pointer) {
  // "/paths/~1pets/get" gives "paths", "/pets" and "get". An empty pointer gives no segments and
  // so means the whole document, while "/" gives one empty segment, the member named "". Text
  // without a leading slash, or with a "~" not followed by 0 or 1, gives nullopt.
  std::vector<std::string> segments;
  if (pointer.empty()) return segments;
  if (!pointer.starts_with('/')) return std::nullopt;
  pointer.remove_prefix(1);
  for (;;) {
    const std::size_t slash = std::min(pointer.find('/'), pointer.size());
    std::string segment;
    const std::string_view raw = pointer.substr(0, slash);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        segment += raw[i];
      } else if (i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        // Both escapes are undone in the same pass; replacing one after the other could read a
        // decoded "~" as the start of a new escape. "~01" must give "~1", not "/".
        segment += raw[++i] == '0' ? '~' : '/';
      } else {
        return std::nullopt;
      }
    }
    segments.push_back(std::move(segment));
    // Tested after the push, so that a trailing slash still yields its empty last segment: "/a/"
    // gives "a" and "".
    if (slash == pointer.size()) return segments;
    pointer.remove_prefix(slash + 1);
  }
}

// Members of the documents' objects by name. Each large object is indexed
// once (json::MemberIndex), however many pointers pass through it: searched
// member by member, references into one large object would take time
// growing with the square of their number. An index is kept by the address
// of the object's member list, which stays with the members when the object
// is moved. Before a value of a document is replaced, Forget drops the
// indexes of the objects in it, so that a list made later at the same
// address is never read through the index of another.
class MemberLookup {
 public:
  // Makes the index entry on the first lookup in an object. `object` must really be an object,
  // since get_ref throws for other kinds; followPointer tests this first and takes a null result
  // as a missing member.
  const Json* Find(const Json& object, std::string_view name) {
    return indexes_[&object.get_ref<const Json::object_t&>()].Find(object, name);
  }

  // The member `name` of `object`, appended as null when missing.
  Json& Member(Json& object, std::string name) {
    return indexes_[&object.get_ref<const Json::object_t&>()].Member(object, std::move(name));
  }

  // Goes down through the whole value, because a pointer may have passed through objects at any
  // depth in it. Erasing an address that has no index does nothing. It must run while the old
  // value is still in place, as it finds the indexes by the addresses of the lists.
  void Forget(const Json& value) {
    if (value.is_object()) indexes_.erase(&value.get_ref<const Json::object_t&>());
    if (value.is_structured()) {
      for (const Json& child : value) Forget(child);
    }
  }

 private:
  // The address is that of the member list rather than of the Json around it, because moving a
  // Json hands the list over without moving it.
  std::unordered_map<const Json::object_t*, json::MemberIndex> indexes_;
};

// Walks the raw tree and returns the value inside `document` itself, or null when a segment
// matches nothing. A "$ref" met on the way is not followed: its object is searched like any other.
const Json* followPointer(const Json& document, const std::vector<std::string>& segments,
                          MemberLookup& members) {
  const Json* node = &document;
  for (const std::string& segment : segments) {
    if (node->is_object()) {
      node = members.Find(*node, segment);
      if (node == nullptr) return nullptr;
    } else if (node->is_array()) {
      // An array index is "0" or digits without a leading zero; "", "01" and "-" match nothing.
      if (segment.empty() || (segment.size() > 1 && segment.front() == '0')) return nullptr;
      std::size_t index = 0;
      for (const char c : segment) {
        // Testing the index before it grows keeps long digit strings from overflowing: for 3
        // elements, "99999999999" has reached 9 after one digit and is refused at the second.
        if (!isDigit(c) || index > node->size()) return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

// ---------------------------------------------------------------------------
// What a value is, by where it stands in an OpenAPI document

enum class Slot {
  // A place without a meaning here. Values below it are Unknown as well, and a reference standing
  // there is judged by its pointer instead (see Bundler::reference).
  Unknown,
  Document,
  Components,
  PathItemMap,  // paths, webhooks, a callback, components/pathItems
  PathItem,
  Operation,
  ParameterList,
  ParameterMap,
  Parameter,
  ResponseMap,
  Response,
  RequestBodyMap,
  RequestBody,
  HeaderMap,
  Header,
  ExampleMap,
  Example,
  LinkMap,
  Link,
  CallbackMap,
  SecuritySchemeMap,
  SecurityScheme,
  Content,
  MediaType,
  EncodingMap,
  Encoding,
  SchemaMap,
  SchemaList,
  Schema,
};

bool oneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (const std::string_view candidate : keys) {
    if (key == candidate) return true;
  }
  return false;
}

// The slot of member `key` of a value in `parent` (any key for list elements).
Slot childSlot(Slot parent, std::string_view key, bool swagger) {
  // A value's slot comes from applying this step by step from the top: components, schemas, Pet,
  // properties, name leads through Components, SchemaMap, Schema and SchemaMap to Schema.
  switch (parent) {
    case Slot::Document:
      if (key == "paths" || key == "webhooks") return Slot::PathItemMap;
      // Swagger 2 keeps its shared objects at the top of the document; OpenAPI 3 keeps them one
      // level down, under "components".
      if (!swagger) return key == "components" ? Slot::Components : Slot::Unknown;
      if (key == "definitions") return Slot::SchemaMap;
      if (key == "parameters") return Slot::ParameterMap;
      if (key == "responses") return Slot::ResponseMap;
      return Slot::Unknown;
    case Slot::Components:
      if (key == "schemas") return Slot::SchemaMap;
      if (key == "parameters") return Slot::ParameterMap;
      if (key == "responses") return Slot::ResponseMap;
      if (key == "requestBodies") return Slot::RequestBodyMap;
      if (key == "headers") return Slot::HeaderMap;
      if (key == "examples") return Slot::ExampleMap;
      if (key == "links") return Slot::LinkMap;
      if (key == "callbacks") return Slot::CallbackMap;
      if (key == "securitySchemes") return Slot::SecuritySchemeMap;
      if (key == "pathItems") return Slot::PathItemMap;
      return Slot::Unknown;
    case Slot::PathItemMap:
      return Slot::PathItem;
    case Slot::PathItem:
      if (oneOf(key, {"get", "put", "post", "delete", "options", "head", "patch", "trace"})) {
        return Slot::Operation;
      }
      return key == "parameters" ? Slot::ParameterList : Slot::Unknown;
    case Slot::Operation:
      if (key == "parameters") return Slot::ParameterList;
      if (key == "requestBody") return Slot::RequestBody;
      if (key == "responses") return Slot::ResponseMap;
      if (key == "callbacks") return Slot::CallbackMap;
      return Slot::Unknown;
    case Slot::ParameterList:
    case Slot::ParameterMap:
      return Slot::Parameter;
    case Slot::Parameter:
    case Slot::Header:
      if (key == "schema") return Slot::Schema;
      if (key == "content") return Slot::Content;
      if (key == "examples" && !swagger) return Slot::ExampleMap;
      return Slot::Unknown;
    case Slot::ResponseMap:
      return Slot::Response;
    case Slot::Response:
      if (key == "headers") return Slot::HeaderMap;
      if (key == "content") return Slot::Content;
      if (key == "links") return Slot::LinkMap;
      if (key == "schema") return Slot::Schema;
      return Slot::Unknown;
    case Slot::RequestBodyMap:
      return Slot::RequestBody;
    case Slot::RequestBody:
      return key == "content" ? Slot::Content : Slot::Unknown;
    case Slot::HeaderMap:
      return Slot::Header;
    case Slot::ExampleMap:
      return Slot::Example;
    case Slot::LinkMap:
      return Slot::Link;
    case Slot::CallbackMap:
      // A callback maps expressions to path items just as "paths" maps paths, so both share one
      // slot. sectionOf is told separately whether a callback is meant.
      return Slot::PathItemMap;
    case Slot::SecuritySchemeMap:
      return Slot::SecurityScheme;
    case Slot::Content:
      return Slot::MediaType;
    case Slot::MediaType:
      if (key == "schema") return Slot::Schema;
      if (key == "examples") return Slot::ExampleMap;
      if (key == "encoding") return Slot::EncodingMap;
      return Slot::Unknown;
    case Slot::EncodingMap:
      return Slot::Encoding;
    case Slot::Encoding:
      return key == "headers" ? Slot::HeaderMap : Slot::Unknown;
    case Slot::SchemaMap:
    case Slot::SchemaList:
      return Slot::Schema;
    case Slot::Schema:
      // The members of these maps have free names. Going through SchemaMap makes a property that
      // happens to be called "items" or "allOf" a schema, and not the keyword.
      if (oneOf(key,
                {"properties", "patternProperties", "definitions", "$defs", "dependentSchemas"})) {
        return Slot::SchemaMap;
      }
      if (oneOf(key, {"allOf", "anyOf", "oneOf", "prefixItems"})) return Slot::SchemaList;
      if (oneOf(key, {"items", "additionalProperties", "not", "additionalItems", "contains",
                      "propertyNames", "if", "then", "else", "unevaluatedItems",
                      "unevaluatedProperties", "contentSchema"})) {
        return Slot::Schema;
      }
      return Slot::Unknown;
    default:
      return Slot::Unknown;
  }
}

// The slot of the elements of a list in `parent`; "items" may hold a list of
// schemas.
Slot elementSlot(Slot parent, bool swagger) {
  // The empty key suits the list and map slots, which ignore it; slots with fixed member names
  // give Unknown for it.
  return parent == Slot::Schema ? Slot::Schema : childSlot(parent, "", swagger);
}

// Where values of one slot are kept in either kind of document. An empty `swagger` name means that
// swagger 2 has no such section.
struct Section {
  Slot slot;
  std::string_view oas;      // under components
  std::string_view swagger;  // at the top of a swagger 2 document
};

// PathItem has no row, so sectionOf finds no section for a single path item. Each slot stands in
// one row, which makes the order of the rows irrelevant to the lookup.
constexpr Section kSections[] = {
    {Slot::Schema, "schemas", "definitions"},
    {Slot::Parameter, "parameters", "parameters"},
    {Slot::Response, "responses", "responses"},
    {Slot::RequestBody, "requestBodies", ""},
    {Slot::Header, "headers", ""},
    {Slot::Example, "examples", ""},
    {Slot::Link, "links", ""},
    {Slot::PathItemMap, "callbacks", ""},  // a callback is a map of path items
    {Slot::SecurityScheme, "securitySchemes", ""},
};

// Null means that values of this slot have no named place in this kind of document. `callbackSlot`
// is needed because PathItemMap also stands for "paths" and "webhooks".
const Section* sectionOf(Slot slot, bool swagger, bool callbackSlot) {
  for (const Section& section : kSections) {
    const std::string_view name = swagger ? section.swagger : section.oas;
    if (name.empty()) continue;
    // A path-item map is a callback only where a callback stands.
    if (section.slot == Slot::PathItemMap && !callbackSlot) continue;
    if (section.slot == slot) return &section;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Documents and where they come from

struct Document {
  std::string id{};       // what tells two documents apart: a real path or a URL
  std::string display{};  // how messages name it
  std::string base{};     // what its relative references resolve against
  // The root's tree is rewritten in place. The trees of other documents stay as parsed, since
  // their values are copied before they are walked; pointers into them therefore match the same
  // values throughout the run.
  Json tree{};
  // Set for the document being bundled. Its own "#..." references already fit the result and stay
  // as written.
  bool root = false;
};

// Where a reference leads.
struct Target {
  bool keep = false;  // a document elsewhere: the reference stays as written
  // For the root an id alone will do: its document is registered before the first reference is
  // resolved, so display and base are not needed.
  std::string id{};
  std::string display{};
  std::string base{};
};

// Reads referenced documents under the rules of one route. Errors are the
// reasons shown after the reference in the message.
class Source {
 public:
  virtual ~Source() = default;
  // Judges the reference without fetching the document. The Bundler passes it without its fragment
  // and not empty, and remembers a successful answer by `from.base` and the text, so the answer
  // may depend on nothing else in `from`.
  virtual util::Result<Target> Resolve(const Document& from, std::string_view reference) = 0;
  // At most `budget` + 1 bytes are needed: more means over the limit. May
  // move `target.base` (a redirect).
  virtual util::Result<std::string> Read(Target& target, std::uintmax_t budget) = 0;
};

std::string reason(std::string_view text) { return TranslateMessage(text, {}); }

// Opens `path` for reading when it is a regular file, without following a
// final symbolic link or waiting on a FIFO; `info` gets its status. The
// error is the reason it cannot be read.
util::Result<int> openRegularFile(const std::string& path, struct stat& info) {
  // On success the caller owns the descriptor and must close it. The kind of file is checked on
  // the open descriptor rather than on the path, so it holds for the very file that is read
  // afterwards.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return util::Fail(sdk::file_helpers::SystemErrorText(errno));
  std::string error;
  if (fstat(fd, &info) != 0) {
    error = sdk::file_helpers::SystemErrorText(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = reason("it is not a regular file");
  }
  if (error.empty()) return fd;
  close(fd);
  return util::Fail(std::move(error));
}

// The content of the regular file `path` (read without following a final
// symbolic link), at most `limit` + 1 bytes of it.
util::Result<std::string> readRegularFile(const std::string& path, std::uintmax_t limit) {
  struct stat info {};
  const auto fd = openRegularFile(path, info);
  if (!fd) return util::Fail(fd.error());
  std::string content;
  std::string error;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(*fd, buffer, sizeof buffer);
    // A signal can interrupt the read before data arrives; it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = sdk::file_helpers::SystemErrorText(errno);
      break;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // Passing the limit ends the read without an error. Callers compare the size with the limit
    // themselves; a text of exactly `limit` bytes is read whole and accepted.
    if (content.size() > limit) break;
  }
  close(*fd);
  if (!error.empty()) return util::Fail(std::move(error));
  return content;
}

bool hasDocumentExtension(const fs::path& path) {
  const std::string name = util::ToLowerAscii(path.filename().string());
  return name.ends_with(".json") || name.ends_with(".yaml") || name.ends_with(".yml");
}

// Why `relative` (to the current directory) may not be read, if it may not.
std::optional<std::string> treeRule(const fs::path& relative, bool throughLinks) {
  // Expects the result of lexically_relative on normalized paths, where leaving the directory
  // shows as a leading "..": from /work, /etc/a.json is ../etc/a.json. An empty path means that no
  // relative path exists.
  if (relative.empty() || *relative.begin() == "..") {
    return reason(throughLinks ? "it leads outside the current directory through a symbolic link"
                               : "it lies outside the current directory");
  }
  // Covers the directories on the way as well as the file name: "conf/.old/a.json" is refused.
  for (const fs::path& part : relative) {
    if (part.string().starts_with('.')) return reason("names starting with \".\" are not allowed");
  }
  return std::nullopt;
}

// Judges a reference twice, first by its path as written, before the file system is asked, then by
// the real path after symbolic links. Either one alone would let through what the other refuses.
class FileSource final : public Source {
 public:
  FileSource(fs::path cwd, fs::path realCwd, fs::path root, std::string rootId)
      : cwd_(std::move(cwd)),
        realCwd_(std::move(realCwd)),
        root_(std::move(root)),
        rootId_(std::move(rootId)) {}

  util::Result<Target> Resolve(const Document& from, std::string_view reference) override {
    const Uri uri = parseUri(reference);
    if (uri.scheme) {
      // A web address inside a local document is not fetched, but left in the result as written.
      if (isHttp(uri.scheme)) return Target{.keep = true};
      return util::Fail(reason("only relative file paths and http(s) URLs can be referenced"));
    }
    if (uri.authority || uri.path.starts_with('/')) {
      return util::Fail(reason("absolute paths are not allowed"));
    }
    if (uri.query) return util::Fail(reason("a file reference cannot have a query"));
    // Decoding comes after the split into parts, so "%23" can stand for a "#" in a file name, and
    // before the normalizing, so "%2e%2e" is judged as the ".." it means. From
    // /work/api/root.yaml, "../shared/a%20b.yaml" gives /work/shared/a b.yaml.
    const fs::path lexical =
        (fs::path(from.base).parent_path() / percentDecode(uri.path)).lexically_normal();
    // The root is being sent wherever it lies.
    if (lexical == root_) return Target{.id = rootId_};
    // Taken from cwd_, since both paths are as written; the real path below is compared with
    // realCwd_.
    const fs::path relative = lexical.lexically_relative(cwd_);
    if (auto broken = treeRule(relative, false)) return util::Fail(std::move(*broken));
    if (!hasDocumentExtension(lexical)) {
      return util::Fail(reason("only .json, .yaml and .yml files can be referenced"));
    }
    std::error_code error;
    // canonical follows the links and needs the file to exist, so a missing file fails here with
    // the system's message.
    const fs::path real = fs::canonical(lexical, error);
    if (error) return util::Fail(sdk::file_helpers::SystemErrorText(error.value()));
    if (auto broken = treeRule(real.lexically_relative(realCwd_), true)) {
      return util::Fail(std::move(*broken));
    }
    // Checked again on the real name: a link called "a.json" must not lead to a file of another
    // type.
    if (!hasDocumentExtension(real)) {
      return util::Fail(reason("only .json, .yaml and .yml files can be referenced"));
    }
    // The real path as id makes two spellings of one file a single document. The base keeps the
    // path as written, so references in a linked file resolve from where the link stands, not from
    // its target.
    return Target{.id = real.string(), .display = relative.string(), .base = lexical.string()};
  }

  // Opens the canonical path, which ended in no symbolic link when it was resolved. Should a link
  // have taken its place since then, openRegularFile refuses it.
  util::Result<std::string> Read(Target& target, std::uintmax_t budget) override {
    return readRegularFile(target.id, budget);
  }

 private:
  // Both forms of the current directory are kept because they can differ when links lead to it,
  // and a path must be compared with the form that matches its own.
  fs::path cwd_;
  fs::path realCwd_;
  // The root's path as written and its real path. A reference that arrives at the first gets the
  // second as id without passing the rules for other files, since the root may lie outside the
  // current directory.
  fs::path root_;
  std::string rootId_;
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why `uri` may not be fetched when a segment of its path starts with ".".
std::optional<std::string> hiddenSegment(const Uri& uri) {
  // Segments are decoded one by one after the split, so "%2Egit" is refused like ".git".
  for (const std::string& segment : util::Split(uri.path, "/")) {
    if (percentDecode(segment).starts_with('.')) {
      return reason("names starting with \".\" are not allowed");
    }
  }
  return std::nullopt;
}

// Confines reading to the root's scheme, host and port. A reference to another origin is kept as
// written, whereas a redirect to one is an error, because by then the document was already counted
// on.
class UrlSource final : public Source {
 public:
  UrlSource(const Uri& root, sdk::http::Transport& transport)
      : origin_(originOf(root)), transport_(transport) {}

  util::Result<Target> Resolve(const Document& from, std::string_view reference) override {
    Uri uri = resolveUri(parseUri(from.base), parseUri(reference));
    // The fragment picks a value inside a document; left in, it would give one document several
    // ids.
    uri.fragment.reset();
    if (!isHttp(uri.scheme)) {
      return util::Fail(reason("only http and https references can be followed"));
    }
    // The scheme was tested just above, since originOf gives port 80 to schemes it does not know.
    if (originOf(uri) != origin_) return Target{.keep = true};
    if (auto hidden = hiddenSegment(uri)) return util::Fail(std::move(*hidden));
    std::string url = composeUri(uri);
    return Target{.id = url, .display = url, .base = url};
  }

  // Redirects are followed here, one hop at a time, so that a hop to
  // another server is refused before anything is sent there.
  util::Result<std::string> Read(Target& target, std::uintmax_t) override {
    // The budget goes unused here: the body arrives whole, and Bundler::load compares its size
    // with the budget afterwards.
    std::string url = target.id;
    for (int redirects = 0;; ++redirects) {
      sdk::http::Request request;
      request.url = url;
      request.follow_redirects = false;
      auto response = transport_.Send(request);
      if (!response) {
        return util::Fail(TranslateMessage("it cannot be fetched: {{.Error}}",
                                           {{"Error", std::move(response.error())}}));
      }
      // Kept up to date because a relative Location, and later the document's own references,
      // resolve against the address that really answered.
      if (!response->effective_url.empty()) url = response->effective_url;
      const std::string location = response->HeaderValue("Location");
      // A redirect status without a Location falls through to the status test below and is
      // reported like any other failing status.
      if (isRedirect(response->status) && !location.empty()) {
        // The count starts at 0 and grows after a hop, so with a limit of 10 ten redirects are
        // followed and the eleventh fails.
        if (redirects == kMaxRedirects) {
          return util::Fail(TranslateMessage("it is redirected more than {{.Count}} times",
                                             {{"Count", std::to_string(kMaxRedirects)}}));
        }
        Uri next = resolveUri(parseUri(url), parseUri(location));
        next.fragment.reset();
        if (!isHttp(next.scheme) || originOf(next) != origin_) {
          return util::Fail(reason("it is redirected to another server"));
        }
        // The rule Resolve applied to the first address holds for a later hop too; otherwise a
        // redirect could lead where a reference may not.
        if (auto hidden = hiddenSegment(next)) return util::Fail(std::move(*hidden));
        url = composeUri(next);
        continue;
      }
      if (response->status < 200 || response->status > 299) {
        return util::Fail(TranslateMessage("the server answered with status {{.Status}}",
                                           {{"Status", std::to_string(response->status)}}));
      }
      // After a redirect, relative references resolve from where the document was found. The id
      // stays the address first asked for, under which load files it.
      target.base = url;
      return std::move(response->body);
    }
  }

 private:
  Origin origin_;
  sdk::http::Transport& transport_;
};

// The values in `value`, itself included.
std::size_t countValues(const Json& value) {
  // Containers count along with their contents, while names do not: {"a": [1, 2]} has 4 values,
  // the object, the list and two numbers.
  std::size_t count = 1;
  if (value.is_structured()) {
    for (const Json& child : value) count += countValues(child);
  }
  return count;
}

// A JSON document, else a YAML one whose aliases take from `aliases`; the
// error is the parser's.
util::Result<Json> parseDocument(std::string_view text, json::AliasBudget& aliases) {
  // YAML is tried after JSON has refused the text, so a plain JSON document takes nothing from the
  // alias budget.
  auto parsed = json::ParseJson(text);
  if (parsed) return parsed;
  auto yaml = json::ParseYaml(text, aliases);
  if (yaml) return yaml;
  // Both parsers failed. The message comes from the one for the format the text seems to be in,
  // because a YAML complaint about a broken JSON file would mislead.
  const std::string_view trimmed = util::TrimSpace(text);
  const bool looksJson = trimmed.starts_with('{') || trimmed.starts_with('[');
  return util::Fail(looksJson ? parsed.error() : yaml.error());
}

// Whole multiples of 1 MiB are shown as such, other sizes in bytes: 8388608 gives "8 MiB", 1500000
// gives "1500000 bytes".
std::string sizeText(std::uintmax_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The message for a document whose aliases spent the budget of the run.
std::string aliasesTooLarge(const std::string& display, const json::AliasBudget& aliases) {
  return TranslateMessage(
      "The document '{{.Document}}' cannot be bundled: YAML aliases expand the documents read to "
      "more than {{.Size}}",
      {{"Document", display}, {"Size", sizeText(aliases.limit())}});
}

// ---------------------------------------------------------------------------
// The bundle

class Bundler {
 public:
  // The source and the alias budget are held by reference and must outlive the Bundler. One
  // Bundler serves one Run, since its maps and counters are not reset.
  Bundler(Source& source, const BundleLimits& limits, json::AliasBudget& aliases)
      : source_(source), limits_(limits), aliases_(aliases) {}

  // Works in a fixed order: note the names in use, adopt root components, walk the root, walk what
  // that queued, and only then add the placed values. `rootBytes` counts towards the size limit
  // just like the documents loaded later.
  util::Result<std::optional<std::string>> Run(Document root, std::uintmax_t rootBytes) {
    bytes_ = rootBytes;
    swagger_ = root.tree.contains("swagger");
    auto owned = std::make_unique<Document>(std::move(root));
    root_ = owned.get();
    // Registered like any other document, so a reference from elsewhere back to the root finds
    // this tree and does not read it again.
    documents_[root_->id] = std::move(owned);

    for (const Section& section : kSections) {
      const std::string_view name = swagger_ ? section.swagger : section.oas;
      if (name.empty()) continue;
      if (Json* members = existingSection(name); members != nullptr) {
        // Names the root already uses are reserved before uniqueName hands out the first one;
        // otherwise a placed value could overwrite a component of the root.
        for (const auto& member : members->items()) taken_[std::string(name)].insert(member.key());
      }
    }
    // Must come before the walk: it records where adopted content lives, so references met later
    // point to that component and no second copy is placed.
    if (auto adopted = adoptComponents(); !adopted) return util::Fail(adopted.error());
    if (auto walked = walk(root_->tree, Slot::Document, *root_, 0); !walked) {
      return util::Fail(walked.error());
    }
    // Walking an entry can queue more, which may reallocate the vector. Hence the loop by index,
    // with the size read anew each time, and the copy of the entry.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const Pending next = pending_[i];
      if (auto walked = walk(*next.node, next.slot, *next.doc, 0); !walked) {
        return util::Fail(walked.error());
      }
    }
    // No reference needed rewriting, so the caller can go on with the original text instead of a
    // reformatted one.
    if (!changed_) return std::optional<std::string>();
    // Room for every value a section receives: a member list that grows
    // copies its values each time (their names are constant).
    std::map<std::string, std::size_t> arriving;
    for (const Placed& placed : placed_) ++arriving[placed.section];
    for (const auto& [section, count] : arriving) {
      auto& members = sectionObject(section).get_ref<Json::object_t&>();
      members.reserve(members.size() + count);
    }
    // Values enter the root only after the last walk: pending_ and adopted_ hold addresses of
    // values in the root's sections, and a member list that grows would move them.
    for (Placed& placed : placed_) {
      Json& members = sectionObject(placed.section);
      members_.Member(members, std::move(placed.name)) = std::move(placed.value);
    }
    // Written compactly. Invalid UTF-8 in a string is replaced, where the default error handler
    // would throw.
    return std::optional<std::string>(
        root_->tree.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

 private:
  // A value that has its name in the bundle but still waits outside the root until all references
  // are done.
  struct Placed {
    std::string section;
    std::string name;
    Json value;
  };
  // A value still to be walked. `doc` is the document it came from, against which its references
  // resolve, and not the place where it now stands. `node` must keep its address until its turn.
  struct Pending {
    Json* node;
    Document* doc;
    Slot slot;
  };
  // A reference taken apart and followed to its value.
  struct Followed {
    // When set, the reference is left alone and `value` stays null, so it has to be tested first.
    bool keep = false;
    Document* doc = nullptr;
    std::string fragment;  // as written
    std::string pointer;   // decoded
    std::vector<std::string> segments;
    // Points into the tree of `doc`. It is copied before it is changed, which leaves that document
    // as parsed.
    const Json* value = nullptr;
  };

  std::string fail(std::string_view reference, const Document& holder, const std::string& why) {
    return TranslateMessage(
        "The reference '{{.Reference}}' in '{{.Document}}' cannot be bundled: {{.Reason}}",
        {{"Reference", std::string(reference)}, {"Document", holder.display}, {"Reason", why}});
  }

  // Null when the section, or "components" around it, is missing or not an object. Nothing is
  // created here, so a root that needs no bundling stays unchanged.
  Json* existingSection(std::string_view name) {
    Json* container = &root_->tree;
    if (!swagger_) {
      const auto components = container->find("components");
      if (components == container->end() || !components->is_object()) return nullptr;
      container = &*components;
    }
    const auto found = container->find(std::string(name));
    if (found == container->end() || !found->is_object()) return nullptr;
    return &*found;
  }

  // Runs once every reference is resolved: the objects it replaces hold no
  // member lists.
  Json& sectionObject(const std::string& name) {
    Json* container = &root_->tree;
    if (!swagger_) {
      Json& components = members_.Member(*container, "components");
      // Member appends a missing name as null; null, like any other kind of value, gives way here
      // to an empty object.
      if (!components.is_object()) components = Json::object();
      container = &components;
    }
    Json& members = members_.Member(*container, name);
    if (!members.is_object()) members = Json::object();
    return members;
  }

  // For "schemas" and "Pet" this gives "#/components/schemas/Pet"; in swagger 2, "definitions" and
  // "Pet" give "#/definitions/Pet".
  std::string location(std::string_view section, std::string_view name) const {
    return std::string(swagger_ ? "#/" : "#/components/") + std::string(section) + "/" +
           std::string(name);
  }

  // Returns a document owned by documents_, reading and parsing it when its id is new. The lookup
  // precedes the limits, so documents already read can still be reached once a limit is met.
  util::Result<Document*> load(Target& target) {
    if (const auto found = documents_.find(target.id); found != documents_.end()) {
      return found->second.get();
    }
    // The root is one of the documents counted: a limit of 3 leaves room for two more.
    if (documents_.size() >= limits_.max_documents) {
      return util::Fail(TranslateMessage("more than {{.Count}} documents would be read",
                                         {{"Count", std::to_string(limits_.max_documents)}}));
    }
    // The comparison keeps the unsigned subtraction from wrapping round to a huge budget.
    const std::uintmax_t budget = limits_.max_bytes > bytes_ ? limits_.max_bytes - bytes_ : 0;
    auto text = source_.Read(target, budget);
    if (!text) return util::Fail(text.error());
    if (text->size() > budget) {
      return util::Fail(TranslateMessage("the documents would exceed {{.Size}} in all",
                                         {{"Size", sizeText(limits_.max_bytes)}}));
    }
    bytes_ += text->size();
    auto tree = parseDocument(*text, aliases_);
    if (!tree) {
      if (aliases_.spent()) return util::Fail(aliasesTooLarge(target.display, aliases_));
      return util::Fail(
          TranslateMessage("it cannot be parsed: {{.Error}}", {{"Error", tree.error()}}));
    }
    // Built after Read, which may have moved target.base.
    auto document = std::make_unique<Document>(Document{
        .id = target.id, .display = target.display, .base = target.base, .tree = std::move(*tree)});
    Document* loaded = document.get();
    documents_[target.id] = std::move(document);
    return loaded;
  }

  // What `address` in `holder` leads to, asked of the source once per base
  // and address: a file's path is resolved through the file system, which
  // thousands of references to one file would otherwise ask each time.
  util::Result<Target> resolve(const Document& holder, std::string_view address) {
    auto key = std::make_pair(holder.base, std::string(address));
    if (const auto known = resolved_.find(key); known != resolved_.end()) return known->second;
    auto target = source_.Resolve(holder, address);
    // Failures are not remembered, since the first one ends the run. The key uses the base rather
    // than the id because that is what relative addresses resolve against.
    if (target) resolved_.emplace(std::move(key), *target);
    return target;
  }

  // `reference`, held by `holder`, followed to its document and value.
  util::Result<Followed> follow(std::string_view reference, Document& holder) {
    // Splits at the first "#". "pet.yaml#/a" loads pet.yaml and follows "/a"; "#/a" stays in the
    // holder; "pet.yaml" alone has an empty pointer and means the whole document.
    Followed followed;
    const std::size_t hash = reference.find('#');
    const std::string_view address = reference.substr(0, hash);
    if (hash != std::string_view::npos) followed.fragment = reference.substr(hash + 1);
    followed.doc = &holder;
    if (!address.empty()) {
      auto target = resolve(holder, address);
      if (!target) return util::Fail(fail(reference, holder, target.error()));
      if (target->keep) {
        followed.keep = true;
        return followed;
      }
      auto loaded = load(*target);
      // Spent aliases end the bundle with a message of their own.
      if (!loaded && aliases_.spent()) return util::Fail(loaded.error());
      if (!loaded) return util::Fail(fail(reference, holder, loaded.error()));
      followed.doc = *loaded;
    }
    // The fragment is percent-decoded first and then taken apart as a pointer, as its "~" escapes
    // apply to the decoded text. A plain name such as "#Pet" is no pointer and matches nothing.
    followed.pointer = percentDecode(followed.fragment);
    auto segments = pointerSegments(followed.pointer);
    if (segments) followed.value = followPointer(followed.doc->tree, *segments, members_);
    if (followed.value == nullptr) {
      return util::Fail(fail(reference, holder,
                             TranslateMessage("the pointer '{{.Pointer}}' matches nothing",
                                              {{"Pointer", followed.pointer}})));
    }
    followed.segments = std::move(*segments);
    return followed;
  }

  // Root components that are nothing but a reference to another document
  // take its content in place, under their own name.
  util::Status adoptComponents() {
    // With schemas/Pet in the root being {"$ref": "pet.yaml"}, the content of pet.yaml replaces
    // that object and is recorded as "#/components/schemas/Pet". Placing it as usual would add a
    // second component and leave Pet as a mere reference to it.
    for (const Section& section : kSections) {
      const std::string_view name = swagger_ ? section.swagger : section.oas;
      if (name.empty()) continue;
      Json* members = existingSection(name);
      if (members == nullptr) continue;
      for (auto& member : members->items()) {
        Json& value = member.value();
        if (!value.is_object()) continue;
        const auto ref = value.find("$ref");
        if (ref == value.end() || !ref->is_string()) continue;
        const std::string reference = ref->get<std::string>();
        if (reference.empty() || reference.starts_with('#')) continue;
        auto followed = follow(reference, *root_);
        if (!followed) return util::Fail(followed.error());
        // A reference that stays, or leads to the root under its file name, is left to the walk,
        // which handles both.
        if (followed->keep || followed->doc == root_) continue;
        changed_ = true;
        const std::string key = followed->doc->id + "#" + followed->pointer;
        // Another component already took this content, so this one becomes a local reference to
        // it.
        if (const auto known = locations_.find(key); known != locations_.end()) {
          value["$ref"] = known->second;
          continue;
        }
        // Recorded before the content is walked, so that references inside it to itself lead back
        // to this component.
        locations_[key] = location(name, member.key());
        Json content = *followed->value;
        if (content.is_object()) {
          json::MemberIndex contentMembers;
          // Members beside the "$ref" win over those of the same name in the content. They are
          // moved out of `value` before it is replaced below.
          for (auto& sibling : value.items()) {
            if (sibling.key() != "$ref") {
              contentMembers.Member(content, sibling.key()) = std::move(sibling.value());
            }
          }
        }
        // Must precede the assignment, which frees the old member list and with it the address its
        // index is kept by.
        members_.Forget(value);
        value = std::move(content);
        // The content belongs to another document. The walk of the root skips it by this address,
        // because its relative references would otherwise resolve against the root; the queue
        // entry below walks it with its own document.
        adopted_.insert(&value);
        pending_.push_back({&value, followed->doc, section.slot});
      }
    }
    return {};
  }

  // Rewrites the references in `node`, which came from `doc`. The other members are walked before
  // the object's own "$ref", because reference() may merge them into a copy from another document,
  // where their relative references would no longer resolve.
  util::Status walk(Json& node, Slot slot, Document& doc, int depth) {
    // The depth carries on through copies made in place and starts again at 0 for queued values,
    // so it bounds the recursion of a single walk.
    if (depth > kMaxWalkDepth) {
      return util::Fail(TranslateMessage(
          "The document '{{.Document}}' cannot be bundled: its references nest too deeply",
          {{"Document", doc.display}}));
    }
    if (node.is_object()) {
      for (auto& member : node.items()) {
        // A text under "$ref" is dealt with after the loop. Anything else there, such as a schema
        // property with that name, is walked like other members.
        if (member.key() == "$ref" && member.value().is_string()) continue;
        if (adopted_.contains(&member.value())) continue;
        if (auto walked =
                walk(member.value(), childSlot(slot, member.key(), swagger_), doc, depth + 1);
            !walked) {
          return walked;
        }
      }
      const auto ref = node.find("$ref");
      if (ref != node.end() && ref->is_string()) return reference(node, slot, doc, depth);
    } else if (node.is_array()) {
      const Slot elements = elementSlot(slot, swagger_);
      for (Json& element : node) {
        if (auto walked = walk(element, elements, doc, depth + 1); !walked) return walked;
      }
    }
    return {};
  }

  // `node` is an object with a "$ref" text; its other members are walked.
  util::Status reference(Json& node, Slot slot, Document& doc, int depth) {
    // Copied out of the node, whose "$ref" is overwritten further down while the text is still
    // needed for messages.
    const std::string reference = node["$ref"].get<std::string>();
    if (doc.root && (reference.empty() || reference.starts_with('#'))) return {};
    auto found = follow(reference, doc);
    if (!found) return util::Fail(found.error());
    if (found->keep) return {};
    changed_ = true;
    if (found->doc == root_) {
      // The address is dropped and the fragment kept as written, since it already points into the
      // bundle.
      node["$ref"] = "#" + found->fragment;
      return {};
    }
    // Built from the decoded pointer, so that differently escaped spellings of one place share a
    // key.
    const std::string key = found->doc->id + "#" + found->pointer;
    if (const auto known = locations_.find(key); known != locations_.end()) {
      node["$ref"] = known->second;
      return {};
    }
    // A value inside one already placed is reached through it.
    for (std::size_t cut = found->pointer.rfind('/'); cut != std::string::npos && cut > 0;
         cut = found->pointer.rfind('/', cut - 1)) {
      // With "/components/schemas/Pet" placed, "/components/schemas/Pet/properties/id" is
      // shortened segment by segment until Pet is found, and the cut-off "/properties/id" is added
      // to Pet's location. The longest match wins.
      if (const auto known = locations_.find(found->doc->id + "#" + found->pointer.substr(0, cut));
          known != locations_.end()) {
        node["$ref"] = known->second + found->pointer.substr(cut);
        return {};
      }
    }
    if (!found->pointer.empty()) {
      // The loop stops before the empty pointer, so a document placed as a whole is looked up
      // separately.
      if (const auto known = locations_.find(found->doc->id + "#"); known != locations_.end()) {
        node["$ref"] = known->second + found->pointer;
        return {};
      }
    }

    // The place where the reference stands decides first: a whole file referenced as a schema
    // becomes a schema, though its pointer says nothing about it.
    const Section* section = sectionOf(slot, swagger_, slot == Slot::PathItemMap);
    if (section == nullptr) {
      // The reference stands where no section applies, so the pointer is read as a path through an
      // OpenAPI document instead: "/components/schemas/Pet" ends in Schema.
      Slot pointed = Slot::Document;
      for (const std::string& segment : found->segments) {
        pointed = childSlot(pointed, segment, swagger_);
      }
      // A path-item map reached through components/callbacks is a callback.
      const bool callback = found->segments.size() == 3 && found->segments[0] == "components" &&
                            found->segments[1] == "callbacks";
      section = sectionOf(pointed, swagger_, callback);
    }
    if (section != nullptr) {
      const std::string sectionName(swagger_ ? section->swagger : section->oas);
      const std::string name = uniqueName(sectionName, *found->doc, found->segments);
      const std::string placedAt = location(sectionName, name);
      // Recorded before the value is walked. A schema that refers to itself, directly or through
      // others, finds this location again, which ends the cycle.
      locations_[key] = placedAt;
      placed_.push_back({sectionName, name, *found->value});
      // Walked later from the queue instead of here, so long chains of references do not deepen
      // the recursion. The slot is that of the section, which may differ from where the reference
      // stands.
      pending_.push_back({&placed_.back().value, found->doc, section->slot});
      node["$ref"] = placedAt;
      return {};
    }

    // Anything else is copied where it is referenced.
    if (!inlining_.insert(key).second) {
      return util::Fail(
          fail(reference, doc, reason("it leads back to itself and cannot be copied in place")));
    }
    // Counted over the whole run and before the copy is made. Values that each refer twice to the
    // next double at every link, so ten links already mean 2^10 = 1024 copies of the last.
    copiedValues_ += countValues(*found->value);
    if (copiedValues_ > limits_.max_copied_values) {
      inlining_.erase(key);
      return util::Fail(
          fail(reference, doc,
               TranslateMessage("copies in place would exceed {{.Count}} values",
                                {{"Count", std::to_string(limits_.max_copied_values)}})));
    }
    Json copy = *found->value;
    // Walked at once with the document it came from, but with the slot of the place it is going
    // to.
    auto walked = walk(copy, slot, *found->doc, depth + 1);
    inlining_.erase(key);
    if (!walked) return walked;
    // The members beside "$ref" were walked already and win over those of the copy. If the copy is
    // not an object there is nothing to merge into, and it replaces the node with all its members.
    if (copy.is_object()) {
      // Room for both sets of members up front, so that appending does not copy the list as it
      // grows.
      copy.get_ref<Json::object_t&>().reserve(copy.size() + node.size());
      json::MemberIndex copyMembers;
      for (auto& sibling : node.items()) {
        if (sibling.key() != "$ref")
          copyMembers.Member(copy, sibling.key()) = std::move(sibling.value());
      }
    }
    // The members merged above were moved out, so the indexes of their objects stay and remain
    // right; what goes is the index of the node's own list, which the assignment frees.
    members_.Forget(node);
    node = std::move(copy);
    return {};
  }

  // Prefers the last pointer segment, then puts the document's name before it, then adds numbers:
  // "Pet" from shared/pet.yaml is tried as "Pet", "pet_Pet", "Pet_2", "Pet_3" and so on.
  std::string uniqueName(const std::string& section, const Document& doc,
                         const std::vector<std::string>& segments) {
    std::string stem = doc.display;
    // The display name may be a URL, so query and fragment go before the last slash is looked for:
    // a query can hold slashes and dots as well.
    stem = stem.substr(0, stem.find_first_of("?#"));
    if (const std::size_t slash = stem.find_last_of("/\\"); slash != std::string::npos) {
      stem.erase(0, slash + 1);
    }
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
      stem.erase(dot);
    }
    // Component names allow letters, digits, ".", "-" and "_". Names made of these also need no
    // escaping in the "#/..." references built from them.
    const auto clean = [](std::string text) {
      for (char& c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '.' && c != '-' && c != '_') c = '_';
      }
      return text.empty() ? std::string("component") : text;
    };
    std::string base = segments.empty() ? stem : segments.back();
    // A bare number, usually a position in a list, says little as a name, so the document's name
    // goes before it: "0" in pet.yaml gives "pet_0".
    bool numeric = !base.empty();
    for (const char c : base) numeric = numeric && isDigit(c);
    if (base.empty() || numeric) base = stem + (base.empty() ? "" : "_" + base);
    base = clean(base);
    std::set<std::string>& taken = taken_[section];
    std::vector<std::string> candidates = {base};
    // Skipped when it would merely repeat the name, as in "pet_pet", or when the base already is
    // the document's name.
    if (!segments.empty() && clean(stem) != base) candidates.push_back(clean(stem + "_" + base));
    for (const std::string& candidate : candidates) {
      // insert both tests the name and reserves it, so two placed values cannot get the same one.
      if (taken.insert(candidate).second) return candidate;
    }
    for (int n = 2;; ++n) {
      std::string candidate = base + "_" + std::to_string(n);
      if (taken.insert(candidate).second) return candidate;
    }
  }

  Source& source_;
  BundleLimits limits_;
  json::AliasBudget& aliases_;  // shared with the root's parse
  MemberLookup members_;        // of the documents' objects, the root's included
  Document* root_ = nullptr;
  bool swagger_ = false;
  // Set as soon as a reference has to be rewritten or replaced; while it is false the root's tree
  // is still as parsed.
  bool changed_ = false;
  // Text read so far, the root's included, measured against max_bytes.
  std::uintmax_t bytes_ = 0;
  std::map<std::string, std::unique_ptr<Document>> documents_;      // by id
  std::map<std::pair<std::string, std::string>, Target> resolved_;  // by base and address
  std::map<std::string, std::string> locations_;        // "id#pointer" to its "#/…" in the bundle
  std::map<std::string, std::set<std::string>> taken_;  // names by section
  std::size_t copiedValues_ = 0;                        // values copied in place so far
  std::set<std::string> inlining_;                      // "id#pointer" being copied in place
  std::set<const Json*> adopted_;  // root components walked as their own documents
  // A deque because push_back leaves its elements where they are: pending_ points at the values in
  // it while more are added.
  std::deque<Placed> placed_;
  // Grows while it is being worked through; Run goes on until it has reached the end.
  std::vector<Pending> pending_;
};

// The root as an object, or nothing to bundle; fails only when its aliases
// spend `aliases`.
util::Result<std::optional<Json>> parseRoot(std::string_view text, const std::string& display,
                                            json::AliasBudget& aliases) {
  // A root neither parser accepts, or one that is a list or a single value, is no error here: the
  // callers then leave the document as it is.
  auto tree = parseDocument(text, aliases);
  if (!tree && aliases.spent()) return util::Fail(aliasesTooLarge(display, aliases));
  if (!tree || !tree->is_object()) return std::optional<Json>();
  return std::optional<Json>(std::move(*tree));
}

// Why the file route does not send the file at `path`: it is not a regular
// file (after following links) or is larger than a document may be. A path
// that cannot be looked at passes: the upload reports why it cannot be read.
// Nothing is opened, so a FIFO cannot block the run.
std::optional<std::string> notADocumentFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  std::string why;
  if (!S_ISREG(info.st_mode)) {
    why = reason("it is not a regular file");
  } else if (static_cast<std::uintmax_t>(info.st_size) > kMaxLocalDocumentBytes) {
    why = TranslateMessage("it is larger than {{.Size}}",
                           {{"Size", sizeText(kMaxLocalDocumentBytes)}});
  } else {
    return std::nullopt;
  }
  return TranslateMessage(
      "Unable to retrieve the OpenAPI definition from local file '{{.Path}}':\n{{.Error}}",
      {{"Path", path}, {"Error", why}});
}

// Whether the root file may refer to other documents: a quick look that spares
// most documents the parse. False too when the file cannot be read or is over
// `limit` bytes: it is then sent as it is, and the upload reports it.
bool rootMayReferOut(const std::string& path, std::uintmax_t limit) {
  struct stat info {};
  const auto fd = openRegularFile(path, info);
  if (!fd) return false;
  bool maybe = false;
  // The size is looked at first, so a file over the limit is not scanned. A scan that fails counts
  // as finding nothing.
  if (static_cast<std::uintmax_t>(info.st_size) <= limit) {
    const auto scanned = openapi::fileMayHoldExternalReference(*fd);
    maybe = scanned && *scanned;
  }
  close(*fd);
  return maybe;
}

}  // namespace

// Tests from cheap to costly: status, scan, read, parse. Apart from a refused file or spent
// aliases, trouble before the bundling starts gives an empty result and not an error.
util::Result<std::optional<std::string>> bundleFile(const std::string& path,
                                                    const BundleLimits& limits) {
  if (auto refused = notADocumentFile(path)) return util::Fail(std::move(*refused));
  std::error_code error;
  // Made absolute without following links: this path is the base for the root's relative
  // references, while the real path below is what is read and what identifies the document.
  const fs::path lexical = fs::absolute(path, error).lexically_normal();
  if (error) return std::optional<std::string>();
  const fs::path real = fs::canonical(lexical, error);
  if (error || !rootMayReferOut(real.string(), limits.max_bytes)) {
    return std::optional<std::string>();
  }
  auto text = readRegularFile(real.string(), limits.max_bytes);
  // Measured again, as the file may have grown since the scan.
  if (!text || text->size() > limits.max_bytes) return std::optional<std::string>();
  // One budget for the run: the root's parse draws on it first, and the Bundler passes the same
  // object on to the parses of the other documents.
  json::AliasBudget aliases(limits.max_alias_bytes);
  auto tree = parseRoot(*text, path, aliases);
  if (!tree) return util::Fail(tree.error());
  if (!*tree) return std::optional<std::string>();
  const fs::path cwd = fs::current_path(error);
  if (error) return std::optional<std::string>();
  fs::path realCwd = fs::canonical(cwd, error);
  // Without a real form the path as given has to do; files reached through a link may then be
  // refused as lying outside.
  if (error) realCwd = cwd;
  FileSource source(cwd, realCwd, lexical, real.string());
  Bundler bundler(source, limits, aliases);
  return bundler.Run(Document{.id = real.string(),
                              .display = path,
                              .base = lexical.string(),
                              .tree = std::move(**tree),
                              .root = true},
                     text->size());
}

// Does for a document already fetched from `url` what bundleFile does for a file. `transport` is
// used only when a reference has to be read.
util::Result<std::optional<std::string>> bundleFromLocalHost(const std::string& url,
                                                             std::string_view text,
                                                             sdk::http::Transport& transport,
                                                             const BundleLimits& limits) {
  if (text.size() > limits.max_bytes || !openapi::mayHoldExternalReference(text)) {
    return std::optional<std::string>();
  }
  json::AliasBudget aliases(limits.max_alias_bytes);
  auto tree = parseRoot(text, url, aliases);
  if (!tree) return util::Fail(tree.error());
  if (!*tree) return std::optional<std::string>();
  // An address given without a scheme needs one before it is parsed: "localhost:3000/api" alone
  // would be read as scheme "localhost" with path "3000/api".
  Uri root = parseUri(util::Contains(url, "://") ? url : "http://" + url);
  // UrlSource::Resolve drops the fragment and composes its ids the same way, so a reference back
  // to this address finds the root.
  root.fragment.reset();
  const std::string id = composeUri(root);
  UrlSource source(root, transport);
  Bundler bundler(source, limits, aliases);
  return bundler.Run(
      Document{.id = id, .display = url, .base = id, .tree = std::move(**tree), .root = true},
      text.size());
}

}  // namespace oxtel::plugin::commands

/*
 * JSON text is fed through nlohmann's event parser into a builder, which assembles the document
 * while a stack tracks the containers still open. An event handler stops the parse by returning
 * false and leaves its message in the builder, from where it becomes the failed result. One
 * template serves both ways of parsing, differing only in what happens to numbers that are not
 * 64-bit integers. The remaining functions turn such kept numbers back and word the errors of the
 * decoding templates, which keep the first error only.
 */
#include "util/json_decode.h"

#include <array>
#include <vector>

#include "util/json_member_index.h"

namespace oxtel::json {
namespace {

// The names the parser gives what it expected, as they end its messages.
constexpr std::array<std::string_view, 16> kExpectedNames = {"<uninitialized>",
                                                             "true literal",
                                                             "false literal",
                                                             "null literal",
                                                             "string literal",
                                                             "number literal",
                                                             "'['",
                                                             "'{'",
                                                             "']'",
                                                             "'}'",
                                                             "':'",
                                                             "','",
                                                             "<parse error>",
                                                             "end of input",
                                                             "'[', '{', or a literal",
                                                             "unknown token"};

// The parser's message with its "parse error" prefix reworded and the token
// it was reading left out: the token may be part of a secret in the input.
std::string DescribeParseError(std::string_view what) {
  constexpr std::string_view kAt = "parse error at ";
  constexpr std::string_view kLastRead = "; last read: '";
  const auto at = what.find(kAt);
  if (at == std::string_view::npos) {
    // Not a syntax error (a number too large, say): the exception's own
    // words after its identifier.
    if (const auto id_end = what.find("] "); id_end != std::string_view::npos) {
      what.remove_prefix(id_end + 2);
    }
    return "invalid JSON: " + std::string(what);
  }
  what.remove_prefix(at + kAt.size());
  std::string message = "invalid JSON at ";
  const auto last_read = what.find(kLastRead);
  if (last_read == std::string_view::npos) {
    message += what;
    return message;
  }
  // Cuts at the first marker, so nothing from the token onwards is carried over.
  message += what.substr(0, last_read);
  for (const std::string_view name : kExpectedNames) {
    const std::string suffix = "'; expected " + std::string(name);
    // Matched against the end with known names, because the token could itself contain ";
    // expected". The + 1 drops the token's closing quote: "'; expected ']'" adds "; expected ']'".
    // Without a match the expectation is left out.
    if (what.ends_with(suffix)) {
      message += what.substr(what.size() - suffix.size() + 1);
      break;
    }
  }
  return message;
}

std::string KindOf(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
      return "string";
    case nlohmann::ordered_json::value_t::boolean:
      return "boolean";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      return "number";
    case nlohmann::ordered_json::value_t::array:
      return "array";
    case nlohmann::ordered_json::value_t::object:
      return "object";
    // Covers binary and discarded values as well as null, so a number kept as text must go through
    // WithPlainNumbers before it is decoded.
    default:
      return "null";
  }
}

std::string PathText(const decode_detail::Path* path) {
  if (path == nullptr) return "";
  // Parents come first, so key "a", index 2 and key "b" give "a[2].b".
  std::string text = PathText(path->parent);
  if (path->is_index) return text + "[" + std::to_string(path->index) + "]";
  if (!text.empty()) text += '.';
  return text.append(path->key);
}

std::string Destination(const decode_detail::Path* path) {
  // A null path is the document itself, which has no field name.
  if (path == nullptr) return "value";
  return "field " + util::Quote(PathText(path));
}

}  // namespace

namespace {

// Builds the document as nlohmann's own DOM builder does (a repeated member
// name replaces the earlier value in its place), with members found through
// a MemberIndex, and when `kKeepNumbers`, with the numbers kept as text.
template <bool kKeepNumbers>
class Builder {
 public:
  using Json = nlohmann::ordered_json;

  // nlohmann calls these handlers by name, and true lets the parse go on.
  bool null() { return Add(Json()); }
  bool boolean(bool value) { return Add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return Add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Add(Json(value)); }
  // `text` is the number as spelled in the input. Integers beyond 64 bits arrive here too, so they
  // are kept as text in the same way; 1.50 is held as its four characters.
  bool number_float(Json::number_float_t value, const std::string& text) {
    if constexpr (kKeepNumbers) {
      return Add(Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                              kRawNumberSubtype));
    } else {
      return Add(Json(value));
    }
  }
  bool string(std::string& value) { return Add(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return Add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool key(std::string& name) {
    // Held until the value arrives. A nested object may overwrite it, because placing that object
    // has already used the outer name.
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = DescribeParseError(error.what());
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    // Points into the parent container. It stays valid because the parent gains no further element
    // until this container is closed.
    Json* node;
    MemberIndex members;
  };

  // Places `value` where the parse stands; returns where it went.
  Json* Place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& parent = stack_.back();
    if (parent.node->is_array()) {
      parent.node->push_back(std::move(value));
      return &parent.node->back();
    }
    Json& member = parent.members.Member(*parent.node, std::move(key_));
    // Assigns over whatever the member held, so a repeated name ends up with its last value.
    member = std::move(value);
    return &member;
  }
  bool Add(Json value) {
    Place(std::move(value));
    return true;
  }
  bool Open(Json container) {
    // Counts the containers already open: the 512th is accepted and the 513th refused. Checked
    // before placing, so the refused container is not added.
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
      error_ = "invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    // Placed before it is pushed, since the top of the stack has to be its parent at this point.
    Json* const placed = Place(std::move(container));
    stack_.push_back(Frame{placed, {}});
    return true;
  }
  bool Close() {
    // The container was filled in place inside its parent, so closing only forgets the frame.
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Frame> stack_;
  std::string key_;
  std::string error_;
};

template <bool kKeepNumbers>
util::Result<nlohmann::ordered_json> Parse(std::string_view text) {
  Builder<kKeepNumbers> builder;
  bool parsed = false;
  try {
    // Syntax errors arrive through parse_error and a false result; the catch below turns
    // exceptions thrown during the parse into a failed result as well.
    parsed = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::ordered_json::exception& error) {
    return util::Fail(DescribeParseError(error.what()));
  }
  if (!parsed) return util::Fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return std::move(builder.root());
}

}  // namespace

util::Result<nlohmann::ordered_json> ParseJson(std::string_view text) { return Parse<false>(text); }

util::Result<nlohmann::ordered_json> ParseJsonKeepingNumbers(std::string_view text) {
  return Parse<true>(text);
}

bool IsRawNumber(const nlohmann::ordered_json& value) {
  // The order matters: get_binary throws for a value that is not binary.
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kRawNumberSubtype;
}

std::string RawNumberText(const nlohmann::ordered_json& value) {
  // Throws unless the value is binary, so check IsRawNumber first.
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

nlohmann::ordered_json WithPlainNumbers(const nlohmann::ordered_json& document) {
  using Json = nlohmann::ordered_json;
  if (IsRawNumber(document)) {
    // Parsing with exceptions turned off yields a discarded value for text that is not JSON, and
    // that becomes null. The text "1.50" becomes the number 1.5.
    auto number = Json::parse(RawNumberText(document), nullptr, false);
    return number.is_discarded() ? Json() : number;
  }
  if (document.is_object()) {
    Json object = Json::object();
    for (auto it = document.begin(); it != document.end(); ++it) {
      // Recurses once per nesting level, which the depth limit bounds for parsed documents.
      // Members are added in their original order.
      object[it.key()] = WithPlainNumbers(it.value());
    }
    return object;
  }
  if (document.is_array()) {
    Json array = Json::array();
    for (const auto& element : document) array.push_back(WithPlainNumbers(element));
    return array;
  }
  return document;
}

namespace decode_detail {

void ReportKind(Context& context, const Path* path, const nlohmann::ordered_json& value,
                std::string_view expected) {
  // Keeps the first error: a later one must not replace it.
  if (!context.error.empty()) return;
  context.error = "cannot decode " + KindOf(value) + " into " + Destination(path) + " of type " +
                  std::string(expected);
}

void ReportNumber(Context& context, const Path* path, const nlohmann::ordered_json& value,
                  std::string_view problem) {
  if (!context.error.empty()) return;
  // The number itself appears in the message: 300 for an 8-bit field reads "cannot decode number
  // 300 into", then the destination and "out of range".
  context.error = "cannot decode number " + value.dump() + " into " + Destination(path) + ": " +
                  std::string(problem);
}

}  // namespace decode_detail
}  // namespace oxtel::json

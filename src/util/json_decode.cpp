#include "util/json_decode.h"

#include <array>

namespace oxtel::json {
namespace {

// Thrown from the parse callback to stop a document that nests too deeply;
// caught right around the parse.
struct TooDeep {};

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
  message += what.substr(0, last_read);
  for (const std::string_view name : kExpectedNames) {
    const std::string suffix = "'; expected " + std::string(name);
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
    default:
      return "null";
  }
}

std::string PathText(const decode_detail::Path* path) {
  if (path == nullptr) return "";
  std::string text = PathText(path->parent);
  if (path->is_index) return text + "[" + std::to_string(path->index) + "]";
  if (!text.empty()) text += '.';
  return text.append(path->key);
}

std::string Destination(const decode_detail::Path* path) {
  if (path == nullptr) return "value";
  return "field " + util::Quote(PathText(path));
}

}  // namespace

util::Result<nlohmann::ordered_json> ParseJson(std::string_view text) {
  using Json = nlohmann::ordered_json;
  const Json::parser_callback_t refuse_deep_nesting = [](int depth, Json::parse_event_t event,
                                                         Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), refuse_deep_nesting);
  } catch (const TooDeep&) {
    return util::Fail("invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) +
                      " levels");
  } catch (const Json::exception& error) {
    return util::Fail(DescribeParseError(error.what()));
  }
}

namespace decode_detail {

void ReportKind(Context& context, const Path* path, const nlohmann::ordered_json& value,
                std::string_view expected) {
  if (!context.error.empty()) return;
  context.error = "cannot decode " + KindOf(value) + " into " + Destination(path) + " of type " +
                  std::string(expected);
}

void ReportNumber(Context& context, const Path* path, const nlohmann::ordered_json& value,
                  std::string_view problem) {
  if (!context.error.empty()) return;
  context.error = "cannot decode number " + value.dump() + " into " + Destination(path) + ": " +
                  std::string(problem);
}

}  // namespace decode_detail
}  // namespace oxtel::json

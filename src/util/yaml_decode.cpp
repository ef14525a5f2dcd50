/*
 * Turns the event stream of libyaml into one ordered JSON value. Builder pulls events in a single
 * loop and hands each finished value to place, which puts it into the innermost open Frame of a
 * stack or, with no frame open, makes it the document. A container joins its parent at its end
 * event, when its contents and size counts are complete. Anchored values are kept with those
 * counts, so an alias is charged against the value limit and the AliasBudget before its copy goes
 * into the result. The first failure ends the parse.
 */
#include "util/yaml_decode.h"

#include <yaml.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json_member_index.h"

namespace oxtel::json {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// The libyaml parser owns buffers that must be released on every path.
class Parser {
 public:
  // libyaml keeps a pointer to the bytes of `text` and does not copy them, so they must outlive
  // the parser.
  explicit Parser(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) == 1;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  // A copy would share the buffers of parser_, and both destructors would free them.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool ready() const { return ready_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ready_ = false;
};

// Releases one event on every path.
class Event {
 public:
  Event() = default;
  ~Event() {
    if (filled_) yaml_event_delete(&event_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Next(yaml_parser_t* parser) {
    // The old event is released before its storage is filled again, so pointers taken from it are
    // stale after this call. After a failure filled_ is false and nothing is left to release.
    if (filled_) yaml_event_delete(&event_);
    filled_ = yaml_parser_parse(parser, &event_) == 1;
    return filled_;
  }
  const yaml_event_t& get() const { return event_; }

 private:
  yaml_event_t event_{};
  bool filled_ = false;
};

// A node without an anchor has a null pointer here; the empty text it becomes tells place that
// there is nothing to record.
std::string text(const unsigned char* bytes) {
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes));
}

std::string at(const yaml_mark_t& mark) {
  // libyaml counts lines and columns from 0, the messages from 1.
  return " at line " + std::to_string(mark.line + 1) + ", column " +
         std::to_string(mark.column + 1);
}

bool allOf(std::string_view digits, bool (*accept)(char)) {
  // Without this, a bare "+", "0x" or "0o" would pass as a number with no digits.
  if (digits.empty()) return false;
  for (const char c : digits) {
    if (!accept(c)) return false;
  }
  return true;
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The magnitude is read unsigned, so positive values reach 18446744073709551615. An empty result
// means that the number does not fit, and the caller goes on to its other readings.
std::optional<Json> integer(std::string_view digits, int base, bool negative) {
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (!negative) return Json(magnitude);
  if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
    return Json(-static_cast<std::int64_t>(magnitude));
  }
  // The magnitude 9223372036854775808 does not fit in int64_t, so it cannot be cast and negated
  // like the smaller ones.
  if (magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1) return Json(INT64_MIN);
  return std::nullopt;
}

// [-+]? ( "." digits | digits ( "." digits? )? ) ( [eE] [-+]? digits )?
bool isDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t whole = 0;
  while (i < s.size() && isDecimal(s[i])) ++i, ++whole;
  std::size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDecimal(s[i])) ++i, ++fraction;
  }
  // At least one digit must stand before or after the point: "1." and ".5" pass, "." and ".inf" do
  // not. This also keeps "inf" and "nan" from std::from_chars, which would accept them.
  if (whole == 0 && fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && isDecimal(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

// The value of a plain scalar by the core rules; a string keeps `s`.
Json resolvePlain(std::string s) {
  const std::string_view text = s;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return nullptr;
  }
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  // The sign is dropped for the decimal test alone. The 0o and 0x tests look at `s` itself, so
  // 0x1F is 31 while -0x1F stays a text.
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (allOf(digits, isDecimal)) {
    if (auto value = integer(digits, 10, negative)) return *value;
  } else if (s.starts_with("0o") && allOf(std::string_view(s).substr(2), isOctal)) {
    if (auto value = integer(std::string_view(s).substr(2), 8, false)) return *value;
  } else if (s.starts_with("0x") && allOf(std::string_view(s).substr(2), isHex)) {
    if (auto value = integer(std::string_view(s).substr(2), 16, false)) return *value;
  }
  // Decimal integers too large for 64 bits arrive here as well: 18446744073709551616 becomes a
  // double. Oversized 0x and 0o numbers do not match the pattern and stay texts.
  if (isDecimalFloat(s)) {
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc() && end == s.data() + s.size()) return value;
    // from_chars refuses a leading "+" and reports range errors.
    try {
      return std::stod(s);
    } catch (const std::exception&) {
      // std::stod throws for a number beyond the range of a double, such as 1e999.
      return s;
    }
  }
  return s;
}

Json scalarValue(const yaml_event_t& event) {
  // The length is used because a double-quoted scalar can contain a NUL byte through an escape,
  // where a terminated string would end early.
  std::string value(reinterpret_cast<const char*>(event.data.scalar.value),
                    event.data.scalar.length);
  const std::string_view tag = event.data.scalar.tag == nullptr
                                   ? std::string_view()
                                   : reinterpret_cast<const char*>(event.data.scalar.tag);
  // "!" alone, the non-specific tag, resolves a scalar to a string as
  // "!!str" does.
  if (tag == kStrTag || tag == "!") return value;
  if (event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) return resolvePlain(std::move(value));
  return value;
}

std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The bytes a scalar adds to the values that hold it.
std::size_t scalarBytes(const yaml_event_t& event) { return event.data.scalar.length + 1; }

// A value that an alias copies.
struct Anchored {
  Json value;
  std::size_t nodes = 1;
  std::size_t bytes = 1;
};

// A container being built, with the state of its next member.
struct Frame {
  Json value;
  std::string anchor;
  std::size_t nodes = 1;           // values in this container, itself included
  std::size_t bytes = 1;           // its texts (keys included) and one per value
  std::optional<std::string> key;  // mappings: the key waiting for its value
  bool merge = false;              // the waiting key is a plain "<<"
  json::MemberIndex members;       // mappings: `value`'s members by name
};

// Holds the state of one stream. Run does not reset the result or the counts, so each stream needs
// a Builder of its own.
class Builder {
 public:
  explicit Builder(AliasBudget& budget) : budget_(budget) {}

  util::Result<Json> Run(std::string_view input) {
    Parser parser(input);
    if (!parser.ready()) return util::Fail("invalid YAML: out of memory");
    Event event;
    for (;;) {
      if (!event.Next(parser.get())) return parseError(*parser.get());
      const yaml_event_t& e = event.get();
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          // The result is handed out only at the end of the stream, so an error in a later
          // document fails the whole parse.
          return std::move(result_);
        case YAML_DOCUMENT_START_EVENT:
          // Anchors are local to their document, whereas aliasValues_ keeps counting over the
          // whole stream.
          anchors_.clear();
          break;
        case YAML_DOCUMENT_END_EVENT:
          ++documents_;
          break;
        case YAML_SCALAR_EVENT: {
          // Directly inside a mapping with no key waiting, a scalar is the next key. Its text is
          // taken as written, without resolvePlain, so the key 0x1F stays "0x1F".
          if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key) {
            // A quoted or tagged "<<" is an ordinary key.
            stack_.back().merge =
                e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && e.data.scalar.tag == nullptr &&
                std::string_view(reinterpret_cast<const char*>(e.data.scalar.value),
                                 e.data.scalar.length) == "<<";
            stack_.back().key.emplace(reinterpret_cast<const char*>(e.data.scalar.value),
                                      e.data.scalar.length);
            stack_.back().bytes += scalarBytes(e);
            if (e.data.scalar.anchor != nullptr) {
              // An anchored key is recorded as a text, so an alias of the key 1 yields "1" and not
              // a number.
              anchors_[text(e.data.scalar.anchor)] = {Json(*stack_.back().key), 1, scalarBytes(e)};
            }
            break;
          }
          if (auto placed = place(scalarValue(e), 1, scalarBytes(e), text(e.data.scalar.anchor), e);
              !placed) {
            return util::Fail(placed.error());
          }
          break;
        }
        case YAML_ALIAS_EVENT: {
          const auto found = anchors_.find(text(e.data.alias.anchor));
          if (found == anchors_.end()) {
            return util::Fail("invalid YAML" + at(e.start_mark) + ": unknown anchor");
          }
          const Anchored& anchored = found->second;
          // The count includes what earlier aliases expanded to. With a = [1, 1] at 3 values, b =
          // [*a, *a] has 7 and c = [*b, *b] has 15, so chains of anchors are charged at their full
          // size.
          aliasValues_ += anchored.nodes;
          if (aliasValues_ > kMaxYamlAliasValues) {
            return util::Fail("invalid YAML" + at(e.start_mark) + ": aliases expand to more than " +
                              std::to_string(kMaxYamlAliasValues) + " values");
          }
          if (!budget_.Take(anchored.bytes)) {
            return util::Fail("invalid YAML" + at(e.start_mark) + ": aliases expand to more than " +
                              sizeText(budget_.limit()));
          }
          if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key) {
            const Json& key = anchored.value;
            if (key.is_object() || key.is_array()) return badKey(e);
            stack_.back().merge = false;
            // Unlike a key written in place, an aliased one has been resolved if its anchor was on
            // a value: an anchored 0x1F gives the key "31", an anchored null the key "null".
            stack_.back().key = key.is_string() ? key.get<std::string>() : key.dump();
            stack_.back().bytes += anchored.bytes;
            break;
          }
          // The empty anchor keeps place from writing to anchors_, to which `anchored` still
          // refers.
          if (auto placed = place(anchored.value, anchored.nodes, anchored.bytes, "", e); !placed) {
            return util::Fail(placed.error());
          }
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (!stack_.empty() && stack_.back().value.is_object() && !stack_.back().key) {
            return badKey(e);
          }
          // The stack has one frame for each open container, so its size is the depth around the
          // one about to open.
          if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
            return util::Fail("invalid YAML" + at(e.start_mark) + ": nested deeper than " +
                              std::to_string(kMaxJsonDepth) + " levels");
          }
          const bool mapping = e.type == YAML_MAPPING_START_EVENT;
          Frame frame;
          frame.value = mapping ? Json::object() : Json::array();
          frame.anchor = text(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor);
          stack_.push_back(std::move(frame));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          // The frame leaves the stack first, so that place finds the parent on top and not the
          // container itself.
          Frame done = std::move(stack_.back());
          stack_.pop_back();
          if (auto placed = place(std::move(done.value), done.nodes, done.bytes, done.anchor, e);
              !placed) {
            return util::Fail(placed.error());
          }
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  static util::Result<Json> parseError(const yaml_parser_t& parser) {
    std::string message = "invalid YAML";
    if (parser.problem != nullptr) {
      message += at(parser.problem_mark) + ": " + parser.problem;
    } else {
      message += ": cannot be read";
    }
    return util::Fail(std::move(message));
  }

  static util::Result<Json> badKey(const yaml_event_t& e) {
    return util::Fail("invalid YAML" + at(e.start_mark) + ": a mapping key must be a scalar");
  }

  // Puts a finished value into its container (or makes it the document).
  util::Status place(Json value, std::size_t nodes, std::size_t bytes, const std::string& anchor,
                     const yaml_event_t& e) {
    // Recorded before the value is moved away below. A container gets here only when it is
    // finished, so an alias inside it cannot refer to it: the anchor is unknown or still means an
    // earlier value.
    if (!anchor.empty()) anchors_[anchor] = {value, nodes, bytes};
    if (stack_.empty()) {
      // Later documents are still built and checked, but their values are dropped.
      if (documents_ == 0) result_ = std::move(value);
      return {};
    }
    Frame& parent = stack_.back();
    parent.nodes += nodes;
    // Both counts start at 1 for the container. The mapping {k: ab} has 2 values and 6 bytes: 1
    // for itself, 2 for the key and 3 for the text.
    parent.bytes += bytes;
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
      return {};
    }
    // Clearing the key makes the mapping expect a key next; the scalar, alias and container cases
    // in Run all test for this.
    std::string key = std::move(*parent.key);
    parent.key.reset();
    if (!parent.merge) {
      parent.members.Member(parent.value, std::move(key)) = std::move(value);
      return {};
    }
    parent.merge = false;
    const auto mergeOne = [&](const Json& source) {
      for (const auto& [name, member] : source.items()) {
        // Members already present win, so in a list of mappings the first to set a name keeps it.
        // A key written after the merge still replaces the merged value: {<<: [{a: 1}, {a: 2}], a:
        // 3} passes through a = 1 and ends with a = 3.
        if (!parent.members.Contains(parent.value, name)) {
          parent.members.Member(parent.value, name) = member;
        }
      }
    };
    if (value.is_object()) {
      mergeOne(value);
      return {};
    }
    if (value.is_array()) {
      for (const Json& item : value) {
        if (!item.is_object()) {
          return util::Fail("invalid YAML" + at(e.start_mark) +
                            ": a merge key takes a mapping or a list of mappings");
        }
        mergeOne(item);
      }
      return {};
    }
    return util::Fail("invalid YAML" + at(e.start_mark) +
                      ": a merge key takes a mapping or a list of mappings");
  }

  // Held by reference so that charges reach the caller's budget, which must outlive the Builder.
  AliasBudget& budget_;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored, std::less<>> anchors_;
  std::size_t aliasValues_ = 0;
  std::size_t documents_ = 0;
  Json result_;
};

}  // namespace

bool AliasBudget::Take(std::size_t bytes) {
  // The sum stops at SIZE_MAX, since a wrapped total would look small. It grows even when the
  // request is then refused.
  asked_ = bytes > SIZE_MAX - asked_ ? SIZE_MAX : asked_ + bytes;
  // A refusal leaves left_ unchanged, so a smaller request can still succeed later although spent_
  // stays true.
  if (bytes > left_) {
    spent_ = true;
    return false;
  }
  left_ -= bytes;
  return true;
}

util::Result<nlohmann::ordered_json> ParseYaml(std::string_view input, AliasBudget& budget) {
  Builder builder(budget);
  return builder.Run(input);
}

util::Result<nlohmann::ordered_json> ParseYaml(std::string_view input) {
  AliasBudget budget;
  return ParseYaml(input, budget);
}

}  // namespace oxtel::json

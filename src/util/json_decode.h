// Decodes JSON into records through the same `JsonMembers` declaration that
// json_record.h encodes with, so a record is described once for both ways.
//
// Rules, the same for every file and wire record of the program:
// - an object member goes to the field whose key equals the member name; when
//   there is none, to the first field whose key differs only in letter case;
//   when several members reach one field, the later one wins;
// - members without a field are ignored; fields without a member keep their
//   values;
// - a member of the wrong JSON type (or a number out of range for an integer
//   field) leaves its field as it was, the rest is still decoded, and the
//   decoding fails with the first such error;
// - null leaves texts, numbers, booleans and records as they were, and
//   empties lists, optionals, maps and JSON values;
// - an array replaces a list; an object adds to (and replaces entries of) a map.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/json_record.h"
#include "util/result.h"
#include "util/strings.h"

namespace oxtel::json {

// Containers nested deeper than this are refused: the input is untrusted and
// everything that walks a document afterwards recurses.
inline constexpr int kMaxJsonDepth = 512;

// Parses `text` as one JSON document, keeping object members in their order.
// The error is a finished message ("invalid JSON at line 1, column 7: ...")
// that never quotes the input.
util::Result<nlohmann::ordered_json> ParseJson(std::string_view text);

// The binary subtype under which ParseJsonKeepingNumbers holds a number's
// source text.
inline constexpr std::uint64_t kRawNumberSubtype = 0x4E;

// As ParseJson, for documents that are written back and must keep numbers
// exactly as they were spelled: a number that is not a 64-bit integer (a
// fraction, an exponent, an integer beyond 64 bits) is held as a binary
// value of subtype kRawNumberSubtype whose bytes are its source text.
util::Result<nlohmann::ordered_json> ParseJsonKeepingNumbers(std::string_view text);

// True when `value` is a number held as its source text.
bool IsRawNumber(const nlohmann::ordered_json& value);
// The source text of a raw number (IsRawNumber).
std::string RawNumberText(const nlohmann::ordered_json& value);
// `document` with every raw number turned back into a JSON number, for
// decoding and comparing.
nlohmann::ordered_json WithPlainNumbers(const nlohmann::ordered_json& document);

namespace decode_detail {

// Where a value sits in the document, for error messages; frames live on the
// stack of the walk.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

struct Context {
  std::string error;  // the first error; later ones are dropped
};

void ReportKind(Context& context, const Path* path, const nlohmann::ordered_json& value,
                std::string_view expected);
void ReportNumber(Context& context, const Path* path, const nlohmann::ordered_json& value,
                  std::string_view problem);

template <class T>
constexpr std::string_view ExpectedKind() {
  if constexpr (std::same_as<T, std::string>) {
    return "string";
  } else if constexpr (std::same_as<T, bool>) {
    return "boolean";
  } else if constexpr (std::integral<T> || std::floating_point<T>) {
    return "number";
  } else if constexpr (IsOptional<T>::value) {
    return ExpectedKind<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return "array";
  } else {
    return "object";
  }
}

template <class T>
bool Decode(const nlohmann::ordered_json& value, T& target, Context& context, const Path* path);

template <class T>
bool DecodeMember(const std::string& name, const nlohmann::ordered_json& value, T& record,
                  Context& context, const Path* parent) {
  bool found = false;
  const auto visit = [&](const auto& member, bool exact) {
    if (found) return;
    if (exact ? member.key != name : !util::EqualFold(member.key, name)) return;
    found = true;
    const Path here{parent, member.key};
    Decode(value, record.*(member.field), context, &here);
  };
  const auto members = JsonMembers(std::type_identity<T>{});
  std::apply([&](const auto&... member) { (visit(member, true), ...); }, members);
  if (!found) std::apply([&](const auto&... member) { (visit(member, false), ...); }, members);
  return found;
}

template <class I>
bool DecodeInteger(const nlohmann::ordered_json& value, I& target, Context& context,
                   const Path* path) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (std::in_range<I>(number)) {
      target = static_cast<I>(number);
      return true;
    }
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (std::in_range<I>(number)) {
      target = static_cast<I>(number);
      return true;
    }
  } else {
    ReportNumber(context, path, value, "not an integer");
    return false;
  }
  ReportNumber(context, path, value, "out of range");
  return false;
}

// Fills `target` from `value`. False when `value` was refused as a whole
// (the target is then unchanged); nested refusals only set the error.
template <class T>
bool Decode(const nlohmann::ordered_json& value, T& target, Context& context, const Path* path) {
  if constexpr (JsonDom<T>) {
    target = T(value);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      target.reset();
      return true;
    }
    auto inner = target.value_or(typename T::value_type{});
    if (!Decode(value, inner, context, path)) return false;
    target = std::move(inner);
    return true;
  } else {
    if (value.is_null()) {
      if constexpr (IsVector<T>::value || IsStringMap<T>::value) target.clear();
      return true;
    }
    constexpr std::string_view kind = ExpectedKind<T>();
    const bool kind_matches = kind == "string"    ? value.is_string()
                              : kind == "boolean" ? value.is_boolean()
                              : kind == "number"  ? value.is_number()
                              : kind == "array"   ? value.is_array()
                                                  : value.is_object();
    if (!kind_matches) {
      ReportKind(context, path, value, kind);
      return false;
    }
    if constexpr (std::same_as<T, std::string>) {
      target = value.template get_ref<const std::string&>();
    } else if constexpr (std::same_as<T, bool>) {
      target = value.template get<bool>();
    } else if constexpr (std::integral<T>) {
      return DecodeInteger(value, target, context, path);
    } else if constexpr (std::floating_point<T>) {
      const double number = value.template get<double>();
      if (number > std::numeric_limits<T>::max() || number < std::numeric_limits<T>::lowest()) {
        ReportNumber(context, path, value, "out of range");
        return false;
      }
      target = static_cast<T>(number);
    } else if constexpr (IsVector<T>::value) {
      T elements;
      elements.reserve(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        const Path here{path, {}, i, true};
        Decode(value[i], elements.emplace_back(), context, &here);
      }
      target = std::move(elements);
    } else if constexpr (IsStringMap<T>::value) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        const Path here{path, it.key()};
        typename T::mapped_type element{};
        Decode(it.value(), element, context, &here);
        target.insert_or_assign(it.key(), std::move(element));
      }
    } else {
      static_assert(Record<T>, "type has no JSON member declaration");
      for (auto it = value.begin(); it != value.end(); ++it) {
        DecodeMember(it.key(), it.value(), target, context, path);
      }
    }
    return true;
  }
}

}  // namespace decode_detail

// Fills `target` from an already parsed document by the rules above. On error
// every field that could be decoded has been.
template <class T>
util::Status DecodeJsonValue(const nlohmann::ordered_json& value, T& target) {
  decode_detail::Context context;
  decode_detail::Decode(value, target, context, nullptr);
  if (!context.error.empty()) return util::Fail(std::move(context.error));
  return {};
}

// Parses `text` (ParseJson) and fills `target` from it (DecodeJsonValue).
template <class T>
util::Status DecodeJson(std::string_view text, T& target) {
  OXTEL_TRY_ASSIGN(auto document, ParseJson(text));
  if constexpr (std::same_as<T, nlohmann::ordered_json>) {
    target = std::move(document);
    return {};
  } else {
    return DecodeJsonValue(document, target);
  }
}

}  // namespace oxtel::json

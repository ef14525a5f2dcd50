// Declares how a record maps to a JSON object, once, and encodes records
// through that declaration. A record type opts in with a function found by
// argument-dependent lookup in its own namespace:
//
//   struct Flag { std::string Name; std::string Description; bool HasValue; };
//   constexpr auto JsonMembers(std::type_identity<Flag>) {
//     return std::tuple{json::Bind("Name", &Flag::Name),
//                       json::Bind("Description", &Flag::Description),
//                       json::Bind("HasValue", &Flag::HasValue)};
//   }
//
// Members are written in declaration order. Field types: std::string, bool,
// integers, floating point, std::vector (an array; [] when empty),
// std::optional (null when empty: an absent list is std::optional<vector>),
// std::map<std::string, T> (an object, keys sorted), nlohmann JSON values,
// and other records. The decoder in json_decode.h walks the same declaration.
#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_writer.h"

namespace oxtel::json {

template <class Record, class FieldType>
struct Member {
  using record_type = Record;
  using field_type = FieldType;
  std::string_view key;
  FieldType Record::*field;
};

template <class Record, class FieldType>
constexpr Member<Record, FieldType> Bind(std::string_view key, FieldType Record::*field) {
  return {key, field};
}

template <class T>
concept Record = requires {
  JsonMembers(std::type_identity<T>{});
};

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
concept JsonDom = std::same_as<T, nlohmann::json> || std::same_as<T, nlohmann::ordered_json>;

template <class T>
void Write(util::JsonWriter& writer, const T& value) {
  if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>) {
    writer.String(value);
  } else if constexpr (std::same_as<T, bool>) {
    writer.Bool(value);
  } else if constexpr (std::integral<T>) {
    writer.Int(static_cast<std::int64_t>(value));
  } else if constexpr (std::floating_point<T>) {
    writer.Double(static_cast<double>(value));
  } else if constexpr (JsonDom<T>) {
    writer.Value(value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      Write(writer, *value);
    } else {
      writer.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    writer.BeginArray();
    for (const auto& element : value) Write(writer, element);
    writer.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    writer.BeginObject();
    for (const auto& [key, element] : value) {
      writer.Key(key);
      Write(writer, element);
    }
    writer.EndObject();
  } else {
    static_assert(Record<T>, "type has no JSON member declaration");
    writer.BeginObject();
    std::apply(
        [&](const auto&... member) {
          ((writer.Key(member.key), Write(writer, value.*(member.field))), ...);
        },
        JsonMembers(std::type_identity<T>{}));
    writer.EndObject();
  }
}

// The compact encoding of `value`.
template <class T>
std::string EncodeCompact(const T& value) {
  util::JsonWriter writer;
  Write(writer, value);
  return writer.Take();
}

// The encoding of `value` with `indent` per nesting level (e.g. two blanks).
template <class T>
std::string EncodeIndented(const T& value, std::string indent) {
  util::JsonWriter writer(std::move(indent));
  Write(writer, value);
  return writer.Take();
}

}  // namespace oxtel::json

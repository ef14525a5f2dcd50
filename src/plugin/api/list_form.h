// The list form in which messages show a list of errors or records:
// "[" the elements separated by single blanks "]". A record prints as "{"
// its field values in declaration order separated by blanks "}", an error as
// its message text, so two parse errors read [{c1 f1 m1 r1} {c2 f2 m2 r2}].
// Texts are printed as they are, without quotes or escapes, as the service
// sent them.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/json_record.h"

namespace oxtel::plugin::api {

// Appends the default text form of `value` to `out`: a text as it is; a flag
// as true or false; an integer in decimal; a list in list form (absent: []);
// a record in braces; an absent value of another kind as <nil>.
template <class T>
void AppendValueForm(std::string& out, const T& value) {
  if constexpr (std::convertible_to<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::integral<T>) {
    out += std::to_string(value);
  } else if constexpr (json::IsOptional<T>::value) {
    if (value) {
      AppendValueForm(out, *value);
    } else if constexpr (json::IsVector<typename T::value_type>::value) {
      out += "[]";
    } else {
      out += "<nil>";
    }
  } else if constexpr (json::IsVector<T>::value) {
    out += '[';
    for (bool first = true; const auto& element : value) {
      if (!first) out += ' ';
      first = false;
      AppendValueForm(out, element);
    }
    out += ']';
  } else {
    static_assert(json::Record<T>, "no text form for this type");
    out += '{';
    bool first = true;
    const auto field = [&](const auto& member) {
      if (!first) out += ' ';
      first = false;
      AppendValueForm(out, value.*(member.field));
    };
    std::apply([&](const auto&... member) { (field(member), ...); },
               JsonMembers(std::type_identity<T>{}));
    out += '}';
  }
}

// The default text form of `value` (see AppendValueForm).
template <class T>
std::string ValueForm(const T& value) {
  std::string out;
  AppendValueForm(out, value);
  return out;
}

// `list` in list form; [] when empty. A list of error texts prints each text.
template <class T>
std::string ListForm(const std::vector<T>& list) {
  return ValueForm(list);
}

// As above; an absent list prints as [].
template <class T>
std::string ListForm(const std::optional<std::vector<T>>& list) {
  return ValueForm(list);
}

}  // namespace oxtel::plugin::api

// Hostile JSON documents for every record the program decodes from a peer:
// each must give a clear error or the documented partial decoding, never a
// crash, a hang or unbounded recursion.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/json_decode.h"
#include "util/json_record.h"

namespace oxtel::testing {

struct HostileDocument {
  std::string name;
  std::string text;
  std::string error;   // the start of the decoding error; "" when it decodes
  bool large = false;  // tens of megabytes
};

// Truncated bodies, invalid UTF-8, duplicate keys, huge and tiny numbers,
// 100,000-deep nesting, a 50 MB string, and values of every JSON kind at the
// top. Built once; the large ones are shared by reference.
const std::vector<HostileDocument>& HostileDocuments();

// For each member of `T`, a document holding only that member with a value
// of another JSON kind, and the text the error must contain.
template <class T>
std::vector<std::pair<std::string, std::string>> WrongKindDocuments() {
  std::vector<std::pair<std::string, std::string>> documents;
  const auto add = [&](const auto& member) {
    using Field = typename std::decay_t<decltype(member)>::field_type;
    if constexpr (!json::JsonDom<Field>) {
      constexpr std::string_view kind = json::decode_detail::ExpectedKind<Field>();
      const std::string wrong = kind == "string"    ? "7"
                                : kind == "number"  ? "\"7\""
                                : kind == "boolean" ? "\"true\""
                                : kind == "array"   ? "{\"a\":1}"
                                                    : "[1]";
      nlohmann::ordered_json document = nlohmann::ordered_json::object();
      document[std::string(member.key)] = nlohmann::ordered_json::parse(wrong);
      documents.emplace_back(document.dump(), "into field \"" + std::string(member.key) +
                                                  "\" of type " + std::string(kind));
    }
  };
  std::apply([&](const auto&... member) { (add(member), ...); },
             JsonMembers(std::type_identity<T>{}));
  return documents;
}

// Decodes every hostile document into a fresh `T`, as the clients do; the
// large ones only when `with_large` (they cost seconds per record).
template <class T>
void ExpectSurvivesHostileJson(bool with_large = true) {
  for (const auto& document : HostileDocuments()) {
    if (document.large && !with_large) continue;
    T record{};
    const auto decoded = json::DecodeJson(document.text, record);
    if (document.error.empty()) {
      EXPECT_TRUE(decoded || decoded.error().message.starts_with("cannot decode "))
          << document.name << ": " << decoded.error().message;
    } else {
      ASSERT_FALSE(decoded) << document.name;
      EXPECT_TRUE(decoded.error().message.starts_with(document.error))
          << document.name << ": " << decoded.error().message;
    }
    if (!decoded) {
      EXPECT_LT(decoded.error().message.size(), 400u) << document.name;
    }
  }
  for (const auto& [text, error] : WrongKindDocuments<T>()) {
    T record{};
    const auto decoded = json::DecodeJson(text, record);
    ASSERT_FALSE(decoded) << text;
    EXPECT_NE(decoded.error().message.find(error), std::string::npos)
        << text << ": " << decoded.error().message;
  }
}

}  // namespace oxtel::testing

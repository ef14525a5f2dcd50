// A streaming JSON writer whose bytes are fixed by contract: the compact form,
// and indented forms with one member or element per line. Texts are escaped
// the way the host's tools write them: \" \\ \b \f \n \r \t, other control
// characters as \u00XX, "<" ">" "&" as \u003c \u003e \u0026, U+2028 and
// U+2029 escaped, invalid UTF-8 replaced by \ufffd; and the C1 controls
// U+0080 to U+009F as \u0080 to \u009f, so that no text read from elsewhere
// acts on a terminal that shows the JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.h"

namespace oxtel::util {

class JsonWriter {
 public:
  // An empty `indent` writes the compact form; otherwise every member and
  // element goes on its own line, indented by `indent` per level, with ": "
  // after keys. Empty containers are written as {} and [].
  explicit JsonWriter(std::string indent = "");

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // REQUIRES: inside an object, before each member's value.
  void Key(std::string_view key);
  void String(std::string_view text);
  void Int(std::int64_t value);
  void Uint(std::uint64_t value);
  // REQUIRES: `value` is finite. Written in the shortest form that reads back
  // to the same number; exponent form below 1e-6 and from 1e21 on.
  void Double(double value);
  // `text`, which must be one valid JSON number, written as it is.
  void RawNumber(std::string_view text);
  void Bool(bool value);
  void Null();
  // Any JSON value; object members are written with their keys sorted, a
  // number held as its source text (json::IsRawNumber) as that text, other
  // binary values as null.
  void Value(const nlohmann::json& value);
  void Value(const nlohmann::ordered_json& value);
  // Any JSON value, object members in the order `value` holds them and raw
  // numbers as their text. NaN, the infinities and other binary values have
  // no JSON spelling: the error names the first one met ("cannot encode NaN
  // as JSON"), and what was written before it stays.
  Status ValueInOrder(const nlohmann::ordered_json& value);

  // The bytes written so far.
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Newline(std::size_t depth);
  void Close(char bracket);
  // `strict`: non-finite numbers and binary values other than raw numbers
  // are errors; otherwise they are written as Double and null write them.
  template <class Json>
  Status WriteDom(const Json& value, bool sort_keys, bool strict);

  struct Level {
    bool has_elements = false;
  };
  std::string indent_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string literal with the escapes above.
void AppendJsonString(std::string& out, std::string_view text);

// The shortest decimal form of a finite double, as JSON numbers are written.
std::string FormatJsonNumber(double value);

}  // namespace oxtel::util

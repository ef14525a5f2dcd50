#include "util/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "util/json_decode.h"
#include "util/utf8.h"

namespace oxtel::util {

namespace {

// ASCII that goes out as it stands.
bool IsPlainJsonChar(char ch) {
  // Where char is signed, bytes from 0x80 up are negative; as unsigned they fail the c < 0x80 test
  // and reach the UTF-8 branch.
  const auto c = static_cast<unsigned char>(ch);
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  while (!text.empty()) {
    std::size_t plain = 0;
    while (plain < text.size() && IsPlainJsonChar(text[plain])) ++plain;
    if (plain > 0) {
      out.append(text.substr(0, plain));
      text.remove_prefix(plain);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      text.remove_prefix(1);
      continue;
    }
    const DecodedRune r = DecodeRune(text);
    if (r.rune == kRuneError && r.size == 1) {
      out += "\\ufffd";
    } else if (r.rune >= 0x80 && r.rune <= 0x9F) {
      // C1 controls.
      out += "\\u00";
      out += kHex[r.rune >> 4];
      out += kHex[r.rune & 0xF];
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out += text.substr(0, r.size);
    }
    text.remove_prefix(r.size);
  }
  out += '"';
}

std::string FormatJsonNumber(double value) {
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is below 1e-6 too and would otherwise come out as 0e+00. The fixed form has at most 21
  // integer digits, which fit the buffer.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (exponent) {
    // Exponents are written without a leading zero: 1e-07 becomes 1e-7.
    const std::size_t e = text.find('e');
    // For 1e-07, e is 1 and the 0 at index 3 is erased, giving 1e-7. In 1e+21 the digit after the
    // sign is 2, so nothing changes.
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0' &&
        e + 3 < text.size()) {
      text.erase(e + 2, 1);
    }
  }
  return text;
}

JsonWriter::JsonWriter(std::string indent) : indent_(std::move(indent)) {}

void JsonWriter::Newline(std::size_t depth) {
  if (indent_.empty()) return;
  out_ += '\n';
  for (std::size_t i = 0; i < depth; ++i) out_ += indent_;
}

void JsonWriter::BeforeValue() {
  // Key has already written this member's separator, so the value only clears the flag. In
  // {"a":1,"b":2} the comma comes from Key("b"), not from the 2.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (levels_.back().has_elements) out_ += ',';
  levels_.back().has_elements = true;
  Newline(levels_.size());
}

void JsonWriter::Close(char bracket) {
  const bool had_elements = levels_.back().has_elements;
  // Popped before the line break, so that the bracket is indented at the parent's depth. An empty
  // container gets no line break.
  levels_.pop_back();
  if (had_elements) Newline(levels_.size());
  out_ += bracket;
}

void JsonWriter::BeginObject() {
  // Runs before the push, so that the comma and has_elements belong to the enclosing level, not
  // the new one.
  BeforeValue();
  out_ += '{';
  levels_.push_back({});
}

void JsonWriter::EndObject() { Close('}'); }

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  levels_.push_back({});
}

void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_ += indent_.empty() ? ":" : ": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(out_, text);
}

void JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Uint(std::uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Double(double value) {
  BeforeValue();
  out_ += FormatJsonNumber(value);
}

void JsonWriter::RawNumber(std::string_view text) {
  BeforeValue();
  out_ += text;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

template <class Json>
Status JsonWriter::WriteDom(const Json& value, bool sort_keys, bool strict) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      Null();
      return {};
    case nlohmann::json::value_t::boolean:
      Bool(value.template get<bool>());
      return {};
    case nlohmann::json::value_t::number_integer:
      Int(value.template get<std::int64_t>());
      return {};
    case nlohmann::json::value_t::number_unsigned:
      Uint(value.template get<std::uint64_t>());
      return {};
    case nlohmann::json::value_t::number_float: {
      // JSON has no spelling for infinities and NaN.
      const double number = value.template get<double>();
      if (strict && std::isnan(number)) return Fail("cannot encode NaN as JSON");
      if (strict && std::isinf(number)) {
        return Fail(number > 0 ? "cannot encode +Inf as JSON" : "cannot encode -Inf as JSON");
      }
      Double(number);
      return {};
    }
    case nlohmann::json::value_t::string:
      String(value.template get_ref<const std::string&>());
      return {};
    case nlohmann::json::value_t::binary: {
      const auto& bytes = value.get_binary();
      if (bytes.has_subtype() && bytes.subtype() == json::kRawNumberSubtype) {
        RawNumber(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return {};
      }
      if (strict) return Fail("cannot encode binary data as JSON");
      Null();
      return {};
    }
    case nlohmann::json::value_t::array:
      BeginArray();
      for (const auto& element : value) {
        if (auto written = WriteDom(element, sort_keys, strict); !written) return written;
      }
      EndArray();
      return {};
    case nlohmann::json::value_t::object: {
      std::vector<std::pair<const std::string*, const Json*>> members;
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &*it);
      if (sort_keys) {
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      BeginObject();
      for (const auto& [key, member] : members) {
        Key(*key);
        if (auto written = WriteDom(*member, sort_keys, strict); !written) return written;
      }
      EndObject();
      return {};
    }
  }
  return {};
}

void JsonWriter::Value(const nlohmann::json& value) { (void)WriteDom(value, true, false); }
void JsonWriter::Value(const nlohmann::ordered_json& value) { (void)WriteDom(value, true, false); }
Status JsonWriter::ValueInOrder(const nlohmann::ordered_json& value) {
  return WriteDom(value, false, true);
}

}  // namespace oxtel::util

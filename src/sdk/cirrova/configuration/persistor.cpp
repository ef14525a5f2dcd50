/*
 * Encodes a whole JSON document by walking its tree depth-first and passing each value to one
 * shared writer. The first value that cannot be encoded stops the walk, and its error is returned
 * in place of any text.
 */
#include "sdk/cirrova/configuration/persistor.h"

#include <cmath>

#include "util/json_writer.h"

namespace oxtel::sdk::configuration {
namespace {

// Recurses once per nesting level. After a failure the writer still has unclosed objects or
// arrays, so its content must not be used.
util::Status WriteInOrder(util::JsonWriter& writer, const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::object:
      writer.BeginObject();
      for (auto it = value.begin(); it != value.end(); ++it) {
        writer.Key(it.key());
        if (auto written = WriteInOrder(writer, it.value()); !written) return written;
      }
      writer.EndObject();
      return {};
    case Type::array:
      writer.BeginArray();
      for (const auto& element : value) {
        if (auto written = WriteInOrder(writer, element); !written) return written;
      }
      writer.EndArray();
      return {};
    case Type::string:
      writer.String(value.get_ref<const std::string&>());
      return {};
    case Type::boolean:
      writer.Bool(value.get<bool>());
      return {};
    case Type::number_integer:
      writer.Int(value.get<std::int64_t>());
      return {};
    // Kept apart from the signed case: 18446744073709551615 fits only in the unsigned type.
    case Type::number_unsigned:
      writer.Uint(value.get<std::uint64_t>());
      return {};
    case Type::number_float: {
      // JSON has no spelling for infinities and NaN.
      const double number = value.get<double>();
      if (std::isnan(number)) return util::Fail("cannot encode NaN as JSON");
      if (std::isinf(number)) {
        return util::Fail(number > 0 ? "cannot encode +Inf as JSON" : "cannot encode -Inf as JSON");
      }
      writer.Double(number);
      return {};
    }
    case Type::binary:
      // Numbers kept as source text are held as binary values, so this test must precede the
      // failure below, or documents containing them could not be saved.
      if (json::IsRawNumber(value)) {
        writer.RawNumber(json::RawNumberText(value));
        return {};
      }
      return util::Fail("cannot encode binary data as JSON");
    // Null ends up here.
    default:
      writer.Null();
      return {};
  }
}

}  // namespace

util::Result<std::string> EncodeDocumentIndented(const nlohmann::ordered_json& document) {
  util::JsonWriter writer("  ");
  if (auto written = WriteInOrder(writer, document); !written) return util::Fail(written.error());
  return writer.Take();
}

}  // namespace oxtel::sdk::configuration

#include "sdk/cirrova/configuration/persistor.h"

#include <cmath>

#include "util/json_writer.h"

namespace oxtel::sdk::configuration {
namespace {

void WriteInOrder(util::JsonWriter& writer, const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::object:
      writer.BeginObject();
      for (auto it = value.begin(); it != value.end(); ++it) {
        writer.Key(it.key());
        WriteInOrder(writer, it.value());
      }
      writer.EndObject();
      return;
    case Type::array:
      writer.BeginArray();
      for (const auto& element : value) WriteInOrder(writer, element);
      writer.EndArray();
      return;
    case Type::string:
      writer.String(value.get_ref<const std::string&>());
      return;
    case Type::boolean:
      writer.Bool(value.get<bool>());
      return;
    case Type::number_integer:
      writer.Int(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      writer.Uint(value.get<std::uint64_t>());
      return;
    case Type::number_float: {
      // JSON has no spelling for infinities and NaN.
      const double number = value.get<double>();
      if (std::isfinite(number)) {
        writer.Double(number);
      } else {
        writer.Null();
      }
      return;
    }
    default:
      writer.Null();
      return;
  }
}

}  // namespace

std::string EncodeDocumentIndented(const nlohmann::ordered_json& document) {
  util::JsonWriter writer("  ");
  WriteInOrder(writer, document);
  return writer.Take();
}

}  // namespace oxtel::sdk::configuration

#include "host/plugin/plugin_config.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace oxtel::host::plugin {
namespace {

using Document = nlohmann::ordered_json;

// Plain decimal with the fewest digits that read back to the same double;
// never an exponent, however large or small the number.
std::string FormatPlainDecimal(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  // The longest case is the smallest subnormal: "0." and 323 zeros before
  // its one digit.
  char buffer[512];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (error != std::errc{}) return {};
  return std::string(buffer, end);
}

std::optional<std::string> toString(const Value& value) {
  switch (value.type()) {
    case Value::value_t::string:
      return value.get<std::string>();
    case Value::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Value::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return FormatPlainDecimal(value.get<double>());
    case Value::value_t::null:
      return std::string();
    default:
      return std::nullopt;
  }
}

std::optional<bool> toBool(const Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// A whole signed 64-bit integer: optional sign, then decimal digits, "0x"
// and hexadecimal digits, or a leading 0 and octal digits.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // from_chars takes no sign for an unsigned target, so "--1" and "0x-1"
  // fail here as they should.
  std::uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> toInt(const Value& value) {
  switch (value.type()) {
    case Value::value_t::number_integer:
      return value.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (!std::in_range<std::int64_t>(number)) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    case Value::value_t::number_float: {
      // Numbers outside the integer range (and NaN) have no truncation.
      const double truncated = std::trunc(value.get<double>());
      if (!(truncated >= -0x1p63 && truncated < 0x1p63)) return std::nullopt;
      return static_cast<std::int64_t>(truncated);
    }
    case Value::value_t::string:
      return ParseInteger(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

// A whole 64-bit floating-point number: decimal or exponent form, "inf",
// "infinity" or "nan" in any letter case, or hexadecimal after "0x" with a
// binary exponent; an optional sign. Out of range does not convert.
std::optional<double> ParseFloat(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  auto format = std::chars_format::general;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    if (text.find_first_of("pP") == std::string_view::npos) return std::nullopt;
    format = std::chars_format::hex;
  }
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, format);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return negative ? -number : number;
}

std::optional<double> toFloat(const Value& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return ParseFloat(value.get_ref<const std::string&>());
  return std::nullopt;
}

// The file holds JSON, whose numbers the store keeps as doubles whatever
// their spelling, so that a value reads the same before and after a reload.
Value FromDocument(const Document& document) {
  switch (document.type()) {
    case Document::value_t::object: {
      Value object = Value::object();
      for (auto it = document.begin(); it != document.end(); ++it) {
        object[it.key()] = FromDocument(it.value());
      }
      return object;
    }
    case Document::value_t::array: {
      Value array = Value::array();
      for (const auto& element : document) array.push_back(FromDocument(element));
      return array;
    }
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float:
      return document.get<double>();
    case Document::value_t::string:
      return document.get<std::string>();
    case Document::value_t::boolean:
      return document.get<bool>();
    case Document::value_t::binary:
      // A number the file spells with a fraction or an exponent.
      if (json::IsRawNumber(document)) return FromDocument(json::WithPlainNumbers(document));
      return nullptr;
    default:
      return nullptr;
  }
}

// Objects of Value are sorted maps, so the document lists every object's
// members in key order.
Document ToDocument(const std::map<std::string, Value>& data) {
  Document document = Document::object();
  for (const auto& [key, value] : data) document[key] = Document(value);
  return document;
}

std::optional<LookupError> AsLookupError(const std::optional<StoreError>& error) {
  if (!error) return std::nullopt;
  return LookupError{*error};
}

template <class T, class Convert>
Lookup<T> ConvertScalar(std::optional<Value> value, std::optional<StoreError> storeError,
                        const std::string& key, T defaultValue, const char* expectedType,
                        Convert convert) {
  if (!value) return {std::move(defaultValue), AsLookupError(storeError)};
  if (auto converted = convert(*value)) return {std::move(*converted), std::nullopt};
  return {std::move(defaultValue), TypeError{key, expectedType}};
}

template <class T, class Convert>
Lookup<std::vector<T>> ConvertList(std::optional<Value> value, std::optional<StoreError> storeError,
                                   const std::string& key, const char* expectedType,
                                   Convert convert) {
  if (!value) return {{}, AsLookupError(storeError)};
  if (!value->is_array()) return {{}, TypeError{key, expectedType}};
  std::vector<T> elements;
  elements.reserve(value->size());
  for (const auto& element : *value) {
    auto converted = convert(element);
    if (!converted) return {{}, TypeError{key, expectedType}};
    elements.push_back(std::move(*converted));
  }
  return {std::move(elements), std::nullopt};
}

}  // namespace

std::string TypeError::Error() const {
  return "plugin config: " + Key + " - unable to convert value to type " + ExpectedType + ".";
}

std::string ErrorText(const LookupError& error) {
  return std::visit([](const auto& alternative) { return alternative.Error(); }, error);
}

pluginConfigImpl::pluginConfigImpl(std::unique_ptr<ConfigPersistor> persistor)
    : persistor_(std::move(persistor)) {}

void pluginConfigImpl::EnsureLoaded() {
  std::call_once(initOnce_, [this] {
    Document document;
    auto loaded = persistor_->Load(document);
    if (!loaded && loaded.error().not_found) {
      if (auto saved = persistor_->Save(Document::object()); !saved) {
        storeError_ = StoreError{"unable to create plugin config: " + saved.error().message};
      }
      return;
    }
    // The file is left as it is: it may hold settings the user wants back,
    // and only a successful Set or Erase replaces it.
    if (!loaded) {
      loadFailure_ = loaded.error().message;
    } else if (!document.is_object()) {
      loadFailure_ = "the file does not hold a JSON object";
    }
    if (!loadFailure_.empty()) {
      storeError_ = StoreError{"unable to load plugin config: " + loadFailure_};
      return;
    }
    for (auto it = document.begin(); it != document.end(); ++it) {
      data_.insert_or_assign(it.key(), FromDocument(it.value()));
    }
  });
}

pluginConfigImpl::Found pluginConfigImpl::Find(const std::string& key) {
  std::shared_lock guard(lock_);
  EnsureLoaded();
  const auto it = data_.find(key);
  if (it == data_.end() || it->second.is_null()) return {std::nullopt, storeError_};
  return {it->second, std::nullopt};
}

util::Status pluginConfigImpl::Write(const std::string& key, const Value* value) {
  std::unique_lock guard(lock_);
  EnsureLoaded();
  // Settings the file may still hold must not be replaced by what little
  // is in memory.
  if (!loadFailure_.empty()) {
    return util::Fail(
        "unable to save plugin config: refusing to overwrite the file, which could "
        "not be loaded: " +
        loadFailure_);
  }
  if (value) {
    // A value JSON cannot spell (NaN, infinities) is refused before it is
    // stored: kept in memory, it would fail every later save.
    if (auto encoded = configuration::EncodeDocumentIndented(Document(*value)); !encoded) {
      return util::Fail("unable to save plugin config: " + encoded.error().message);
    }
    data_.insert_or_assign(key, *value);
  } else {
    data_.erase(key);
  }
  if (auto saved = persistor_->Save(ToDocument(data_)); !saved) {
    return util::Fail("unable to save plugin config: " + saved.error().message);
  }
  // The file now holds the whole map, so nothing is missing from memory.
  storeError_.reset();
  return {};
}

util::Status pluginConfigImpl::Erase(const std::string& key) { return Write(key, nullptr); }

util::Status pluginConfigImpl::Set(const std::string& key, const Value& value) {
  return Write(key, &value);
}

bool pluginConfigImpl::Exists(const std::string& key) { return Find(key).value.has_value(); }

std::optional<Value> pluginConfigImpl::Get(const std::string& key) {
  return std::move(Find(key).value);
}

Value pluginConfigImpl::GetWithDefault(const std::string& key, const Value& defaultValue) {
  auto found = Find(key);
  return found.value ? std::move(*found.value) : defaultValue;
}

Lookup<std::string> pluginConfigImpl::GetString(const std::string& key) {
  return GetStringWithDefault(key, std::string());
}

Lookup<std::string> pluginConfigImpl::GetStringWithDefault(const std::string& key,
                                                           const std::string& defaultValue) {
  auto [value, storeError] = Find(key);
  return ConvertScalar(std::move(value), std::move(storeError), key, defaultValue, "string",
                       toString);
}

Lookup<bool> pluginConfigImpl::GetBool(const std::string& key) {
  return GetBoolWithDefault(key, false);
}

Lookup<bool> pluginConfigImpl::GetBoolWithDefault(const std::string& key, bool defaultValue) {
  auto [value, storeError] = Find(key);
  return ConvertScalar(std::move(value), std::move(storeError), key, defaultValue, "bool", toBool);
}

Lookup<std::int64_t> pluginConfigImpl::GetInt(const std::string& key) {
  return GetIntWithDefault(key, 0);
}

Lookup<std::int64_t> pluginConfigImpl::GetIntWithDefault(const std::string& key,
                                                         std::int64_t defaultValue) {
  auto [value, storeError] = Find(key);
  return ConvertScalar(std::move(value), std::move(storeError), key, defaultValue, "int", toInt);
}

Lookup<double> pluginConfigImpl::GetFloat(const std::string& key) {
  return GetFloatWithDefault(key, 0.0);
}

Lookup<double> pluginConfigImpl::GetFloatWithDefault(const std::string& key, double defaultValue) {
  auto [value, storeError] = Find(key);
  return ConvertScalar(std::move(value), std::move(storeError), key, defaultValue, "float64",
                       toFloat);
}

Lookup<std::vector<Value>> pluginConfigImpl::GetSlice(const std::string& key) {
  auto [value, storeError] = Find(key);
  return ConvertList<Value>(std::move(value), std::move(storeError), key, "[]interface{}",
                            [](const Value& element) { return std::optional<Value>(element); });
}

Lookup<std::vector<std::string>> pluginConfigImpl::GetStringSlice(const std::string& key) {
  auto [value, storeError] = Find(key);
  return ConvertList<std::string>(std::move(value), std::move(storeError), key, "[]string",
                                  toString);
}

Lookup<std::vector<std::int64_t>> pluginConfigImpl::GetIntSlice(const std::string& key) {
  auto [value, storeError] = Find(key);
  return ConvertList<std::int64_t>(std::move(value), std::move(storeError), key, "[]int", toInt);
}

Lookup<std::vector<double>> pluginConfigImpl::GetFloatSlice(const std::string& key) {
  auto [value, storeError] = Find(key);
  return ConvertList<double>(std::move(value), std::move(storeError), key, "[]float64", toFloat);
}

Lookup<ValueMap> pluginConfigImpl::GetStringMap(const std::string& key) {
  auto [value, storeError] = Find(key);
  if (!value) return {{}, AsLookupError(storeError)};
  if (!value->is_object()) return {{}, TypeError{key, "map[string]interface{}"}};
  return {std::move(value->get_ref<ValueMap&>()), std::nullopt};
}

Lookup<std::map<std::string, std::string>> pluginConfigImpl::GetStringMapString(
    const std::string& key) {
  auto [value, storeError] = Find(key);
  if (!value) return {{}, AsLookupError(storeError)};
  const TypeError failure{key, "map[string]string"};
  if (!value->is_object()) return {{}, failure};
  std::map<std::string, std::string> texts;
  for (const auto& [member, element] : value->items()) {
    auto text = toString(element);
    if (!text) return {{}, failure};
    texts.emplace(member, std::move(*text));
  }
  return {std::move(texts), std::nullopt};
}

std::unique_ptr<PluginConfig> NewPluginConfig(std::string filePath) {
  return std::make_unique<pluginConfigImpl>(
      std::make_unique<configuration::DiskPersistor<Document>>(std::move(filePath)));
}

}  // namespace oxtel::host::plugin

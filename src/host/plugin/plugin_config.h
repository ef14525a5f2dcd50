// A plugin's own settings: a small key-value store in one JSON file of the
// plugin's directory, loaded at first use, read through typed getters with
// fixed conversion rules, and written back whole after every change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cirrova/configuration/persistor.h"
#include "util/result.h"

namespace oxtel::host::plugin {

// A stored value could not be converted to the type a getter asked for.
struct TypeError {
  std::string Key;
  std::string ExpectedType;  // "string", "int", "[]float64", "map[string]string", ...

  // "plugin config: <Key> - unable to convert value to type <ExpectedType>."
  std::string Error() const;
  friend bool operator==(const TypeError&, const TypeError&) = default;
};

// The store's file exists but could not be read as a JSON object, or a
// missing file could not be created. Keys absent from memory may be sitting
// in that file, so their absence is reported with this error until a Set or
// Erase has saved the store successfully.
struct StoreError {
  std::string Message;  // the finished text

  std::string Error() const { return Message; }
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

using LookupError = std::variant<TypeError, StoreError>;
std::string ErrorText(const LookupError& error);

// A getter's answer: on an error `value` is the default (or an empty list or
// map) and `error` says why.
template <class T>
struct Lookup {
  T value{};
  std::optional<LookupError> error;

  // "" when there is no error.
  std::string ErrorText() const { return error ? plugin::ErrorText(*error) : std::string(); }
};

// Values are JSON values; numbers read from the file are held as doubles.
using Value = nlohmann::json;
using ValueMap = nlohmann::json::object_t;
// The whole file as one document, so that loading can tell a file that does
// not hold an object apart from an empty one.
using ConfigPersistor = configuration::Persistor<nlohmann::ordered_json>;

// The store. Loaded by the first operation of any kind, never reloaded: a
// missing file is created then, holding "{}". Every operation is safe to call
// from several threads at once.
//
// Conversions: to text, numbers in their shortest round-trip decimal form
// without exponent, booleans "true"/"false", null ""; to bool, booleans and
// the texts 1 t T TRUE true True 0 f F FALSE false False; to int (64-bit),
// numbers truncated toward zero and texts in decimal, "0x" hexadecimal or
// leading-0 octal with an optional sign; to float, numbers and texts that
// parse as a double. Anything else does not convert. A key holding null
// reads as absent.
class PluginConfig {
 public:
  virtual ~PluginConfig() = default;

  // Removes `key` (an absent key changes nothing) and saves the store.
  // Error "unable to save plugin config: <reason>"; the change is kept in
  // memory when the save fails. While the store's file exists but could not
  // be loaded, nothing changes and nothing is written: the error says the
  // file was not overwritten.
  virtual util::Status Erase(const std::string& key) = 0;
  // Whether Get gives a value.
  virtual bool Exists(const std::string& key) = 0;
  // A copy of the value under `key`; nullopt when absent or null.
  virtual std::optional<Value> Get(const std::string& key) = 0;
  virtual Lookup<bool> GetBool(const std::string& key) = 0;
  virtual Lookup<bool> GetBoolWithDefault(const std::string& key, bool defaultValue) = 0;
  virtual Lookup<double> GetFloat(const std::string& key) = 0;
  virtual Lookup<std::vector<double>> GetFloatSlice(const std::string& key) = 0;
  virtual Lookup<double> GetFloatWithDefault(const std::string& key, double defaultValue) = 0;
  virtual Lookup<std::int64_t> GetInt(const std::string& key) = 0;
  virtual Lookup<std::vector<std::int64_t>> GetIntSlice(const std::string& key) = 0;
  virtual Lookup<std::int64_t> GetIntWithDefault(const std::string& key,
                                                 std::int64_t defaultValue) = 0;
  virtual Lookup<std::string> GetString(const std::string& key) = 0;
  // A copy of the stored object: a reference would dangle as soon as another
  // thread replaced or erased the key.
  virtual Lookup<ValueMap> GetStringMap(const std::string& key) = 0;
  virtual Lookup<std::map<std::string, std::string>> GetStringMapString(const std::string& key) = 0;
  virtual Lookup<std::vector<std::string>> GetStringSlice(const std::string& key) = 0;
  virtual Lookup<std::string> GetStringWithDefault(const std::string& key,
                                                   const std::string& defaultValue) = 0;
  virtual Value GetWithDefault(const std::string& key, const Value& defaultValue) = 0;
  // Stores `value` under `key` and saves the store; errors as for Erase. A
  // value JSON cannot encode (NaN, infinities, anywhere inside it) is an
  // encoding error: nothing is stored or written.
  virtual util::Status Set(const std::string& key, const Value& value) = 0;
};

class pluginConfigImpl final : public PluginConfig {
 public:
  // REQUIRES: `persistor` is not null. Nothing is read until the first call.
  explicit pluginConfigImpl(std::unique_ptr<ConfigPersistor> persistor);

  util::Status Erase(const std::string& key) override;
  bool Exists(const std::string& key) override;
  std::optional<Value> Get(const std::string& key) override;
  Lookup<bool> GetBool(const std::string& key) override;
  Lookup<bool> GetBoolWithDefault(const std::string& key, bool defaultValue) override;
  Lookup<double> GetFloat(const std::string& key) override;
  Lookup<std::vector<double>> GetFloatSlice(const std::string& key) override;
  Lookup<double> GetFloatWithDefault(const std::string& key, double defaultValue) override;
  Lookup<std::int64_t> GetInt(const std::string& key) override;
  Lookup<std::vector<std::int64_t>> GetIntSlice(const std::string& key) override;
  Lookup<std::int64_t> GetIntWithDefault(const std::string& key,
                                         std::int64_t defaultValue) override;
  Lookup<std::string> GetString(const std::string& key) override;
  Lookup<ValueMap> GetStringMap(const std::string& key) override;
  Lookup<std::map<std::string, std::string>> GetStringMapString(const std::string& key) override;
  Lookup<std::vector<std::string>> GetStringSlice(const std::string& key) override;
  Lookup<std::string> GetStringWithDefault(const std::string& key,
                                           const std::string& defaultValue) override;
  Value GetWithDefault(const std::string& key, const Value& defaultValue) override;
  util::Status Set(const std::string& key, const Value& value) override;

  // The array under `key`, unchanged; TypeError "[]interface{}" otherwise.
  Lookup<std::vector<Value>> GetSlice(const std::string& key);

 private:
  // The value (absent for null) and, when nothing was found, the standing
  // store error. Takes the lock for reading.
  struct Found {
    std::optional<Value> value;
    std::optional<StoreError> storeError;
  };
  Found Find(const std::string& key);
  // Runs once, under whichever lock the first caller holds.
  void EnsureLoaded();
  util::Status Write(const std::string& key, const Value* value);

  std::once_flag initOnce_;
  std::shared_mutex lock_;
  std::map<std::string, Value> data_;
  std::optional<StoreError> storeError_;
  std::string loadFailure_;  // why an existing file could not be loaded; "" when it was
  std::unique_ptr<ConfigPersistor> persistor_;
};

// The store in the JSON file at `filePath`; nothing is read until the first
// operation.
std::unique_ptr<PluginConfig> NewPluginConfig(std::string filePath);

}  // namespace oxtel::host::plugin

// The JSON file store behind every configuration record: one record per
// file, read whole and written whole.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "sdk/common/file_helpers/file_helpers.h"
#include "util/json_decode.h"
#include "util/json_record.h"
#include "util/result.h"

namespace oxtel::sdk::configuration {

// Why a Load failed; `not_found` tells a store that does not exist yet apart
// from one that cannot be read or decoded.
using LoadError = file_helpers::ReadError;
using LoadStatus = std::expected<void, LoadError>;

// A store of records of type T. Not synchronised: callers serialise Load and
// Save on one store.
template <class T>
class Persistor {
 public:
  virtual ~Persistor() = default;
  // Fills `record` from the store by the decoding rules of json_decode.h:
  // fields the store does not mention keep their values. On a decoding error
  // the fields that could be decoded have been.
  virtual LoadStatus Load(T& record) = 0;
  // Replaces the stored record with `record`.
  virtual util::Status Save(const T& record) = 0;
};

// `document` indented by two blanks with its object members in their own
// order (a record's own encoding sorts the members of JSON values).
std::string EncodeDocumentIndented(const nlohmann::ordered_json& document);

// The file form of `record`: indented by two blanks, members in declaration
// order, no line break at the end.
template <class T>
std::string EncodeForFile(const T& record) {
  if constexpr (std::same_as<T, nlohmann::ordered_json>) {
    return EncodeDocumentIndented(record);
  } else {
    return json::EncodeIndented(record, "  ");
  }
}

// The store as a JSON file. A Save replaces the file atomically (see
// file_helpers::WriteFileAtomic): a new file is readable and writable by its
// owner only, a new directory is the owner's only, an existing file keeps
// its permission bits.
template <class T>
class DiskPersistor final : public Persistor<T> {
 public:
  explicit DiskPersistor(std::string filePath) : filePath_(std::move(filePath)) {}

  const std::string& filePath() const { return filePath_; }

  LoadStatus Load(T& record) override {
    auto text = file_helpers::ReadWholeFile(filePath_);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto decoded = json::DecodeJson(*text, record); !decoded) {
      return std::unexpected(LoadError{false, std::move(decoded.error())});
    }
    return {};
  }

  util::Status Save(const T& record) override {
    return file_helpers::WriteFileAtomic(filePath_, EncodeForFile(record));
  }

 private:
  std::string filePath_;
};

}  // namespace oxtel::sdk::configuration

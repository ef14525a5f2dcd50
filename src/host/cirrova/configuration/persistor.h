// The JSON file store behind every configuration record: one record per
// file, read whole and written whole.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/common/file_helpers/file_helpers.h"
#include "util/json_decode.h"
#include "util/json_record.h"
#include "util/result.h"

namespace oxtel::host::configuration {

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
  // the fields that could be decoded have been. A whole document
  // (ordered_json) is read with json::ParseJsonKeepingNumbers.
  virtual LoadStatus Load(T& record) = 0;
  // Replaces the stored record with `record`.
  virtual util::Status Save(const T& record) = 0;
  // Stores `record` only when the store does not exist at that moment: true
  // when it was created, false when one had appeared meanwhile (it is left
  // as it is). A store that cannot tell saves and answers true.
  virtual util::Result<bool> Create(const T& record) {
    OXTEL_TRY(Save(record));
    return true;
  }
};

// `document` indented by two blanks with its object members in their own
// order (a record's own encoding sorts the members of JSON values); numbers
// held as their source text (json::ParseJsonKeepingNumbers) are written as
// that text. JSON has no spelling for NaN and the infinities: a document
// holding one is an encoding error.
util::Result<std::string> EncodeDocumentIndented(const nlohmann::ordered_json& document);

// The file form of `record`: indented by two blanks, members in declaration
// order, no line break at the end.
template <class T>
util::Result<std::string> EncodeForFile(const T& record) {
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
    OXTEL_TRY_ASSIGN(auto text, file_helpers::ReadWholeFile(filePath_));
    if constexpr (std::same_as<T, nlohmann::ordered_json>) {
      // A document is written back: its numbers keep their spelling.
      auto parsed = json::ParseJsonKeepingNumbers(text);
      if (!parsed) return std::unexpected(LoadError{false, std::move(parsed.error().message)});
      record = std::move(*parsed);
    } else if (auto decoded = json::DecodeJson(text, record); !decoded) {
      return std::unexpected(LoadError{false, std::move(decoded.error().message)});
    }
    return {};
  }

  // An encoding error is returned and nothing is written.
  util::Status Save(const T& record) override {
    OXTEL_TRY_ASSIGN(auto encoded, EncodeForFile(record));
    return file_helpers::WriteFileAtomic(filePath_, encoded);
  }

  // The file is created only when no file of its name exists (another
  // process may have written one since Load found none).
  util::Result<bool> Create(const T& record) override {
    OXTEL_TRY_ASSIGN(auto encoded, EncodeForFile(record));
    return file_helpers::CreateFileExclusive(filePath_, encoded);
  }

 private:
  std::string filePath_;
};

}  // namespace oxtel::host::configuration

// A value in one of the documents of a bundle: which document, by the
// number the document cache gave its id, and the decoded JSON pointer of the
// value inside it. The bundler keys what it placed, and what it is copying
// in place, by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace oxtel::plugin::openapi {

// A document of one bundle, told apart by its id (a text read from a file
// and the same file parsed are two documents).
using DocumentNumber = std::uint32_t;

struct ValueKey {
  DocumentNumber document = 0;
  std::string pointer{};  // "" for the whole document

  friend bool operator==(const ValueKey&, const ValueKey&) = default;
};

struct ValueKeyHash {
  std::size_t operator()(const ValueKey& key) const noexcept {
    return std::hash<std::string_view>{}(key.pointer) ^
           (static_cast<std::size_t>(key.document) * 0x9e3779b97f4a7c15u);
  }
};

}  // namespace oxtel::plugin::openapi

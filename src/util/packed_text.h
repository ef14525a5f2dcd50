// Texts kept in memory packed (zlib's deflate at its fastest level) while
// they are unlikely to be read again: descriptions and the like pack to a
// fifth of their size or less.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace oxtel::util {

class PackedText {
 public:
  PackedText() = default;

  bool empty() const { return size_ == 0; }
  // The text as it was packed.
  std::string Unpack() const;

 private:
  friend class TextPacker;
  std::string packed_;  // the text itself when packing does not make it smaller
  std::size_t size_ = 0;
};

// Packs texts one after another with one deflate state: setting one up for
// each text would cost more than packing it.
class TextPacker {
 public:
  TextPacker();
  ~TextPacker();
  TextPacker(const TextPacker&) = delete;
  TextPacker& operator=(const TextPacker&) = delete;

  PackedText Pack(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace oxtel::util

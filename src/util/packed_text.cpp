#include "util/packed_text.h"

#include <zlib.h>

#include <limits>

namespace oxtel::util {

struct TextPacker::State {
  z_stream stream{};
  bool ready = false;
};

TextPacker::TextPacker() : state_(std::make_unique<State>()) {
  state_->ready = deflateInit(&state_->stream, Z_BEST_SPEED) == Z_OK;
}

TextPacker::~TextPacker() {
  if (state_->ready) deflateEnd(&state_->stream);
}

PackedText TextPacker::Pack(std::string_view text) {
  PackedText packed;
  packed.size_ = text.size();
  // zlib counts in uInt: a text that does not fit is kept as it is.
  if (state_->ready && text.size() < std::numeric_limits<uInt>::max() / 2 &&
      deflateReset(&state_->stream) == Z_OK) {
    z_stream& stream = state_->stream;
    // Worth keeping only when smaller than the text.
    std::string out(text.size(), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // A packed text of the text's own size would read back as the text.
    if (deflate(&stream, Z_FINISH) == Z_STREAM_END && stream.total_out < text.size()) {
      out.resize(stream.total_out);
      out.shrink_to_fit();
      packed.packed_ = std::move(out);
      return packed;
    }
  }
  packed.packed_ = text;
  return packed;
}

std::string PackedText::Unpack() const {
  if (packed_.size() == size_) return packed_;
  std::string text(size_, '\0');
  uLongf textSize = static_cast<uLongf>(size_);
  // The bytes were packed here: they unpack to exactly `size_` bytes.
  uncompress(reinterpret_cast<Bytef*>(text.data()), &textSize,
             reinterpret_cast<const Bytef*>(packed_.data()), static_cast<uLong>(packed_.size()));
  return text;
}

}  // namespace oxtel::util

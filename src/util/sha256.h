// SHA-256 (FIPS 180-4), computed as data streams past.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oxtel::util {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  // kFastest uses the processor's SHA instructions where it has them (x86's
  // SHA extensions) and the portable code otherwise; kPortable always the
  // portable code. Both give the same digests.
  enum class Implementation { kFastest, kPortable };

  explicit Sha256(Implementation implementation = Implementation::kFastest);

  // Adds `data` to the message.
  void Update(std::string_view data);
  // The digest of everything added; the object starts a new message after.
  Digest Finish();

  // The digest as 64 lower-case hexadecimal digits.
  static std::string Hex(const Digest& digest);

 private:
  void Compress(const std::uint8_t* blocks, std::size_t count);
  void Reset();

  bool accelerated_;
  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;  // bytes added
};

}  // namespace oxtel::util

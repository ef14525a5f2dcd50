// The digest as text, the same whichever way the digest is computed
// (sha256.cpp opens libcrypto at run time, sha256_linked.cpp links it in).
#include <cstdint>
#include <string>

#include "host/common/crypto/sha256.h"

namespace oxtel::host::crypto {

std::string Sha256::Hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace oxtel::host::crypto

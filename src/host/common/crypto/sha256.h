// SHA-256 digests, computed by the system's OpenSSL 3 (libcrypto).
//
// The executable does not link libcrypto: it is opened as libcrypto.so.3
// (which libcurl's libssl3 brings) on the first use, from any thread, so a
// run that never hashes does not load it. Its EVP digest functions are
// called through pointers resolved then.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace oxtel::host::crypto {

// Loads libcrypto unless it is loaded already. The error reads, for example,
//   cannot load the cryptography library: libcrypto.so.3: cannot open shared
//   object file: No such file or directory
util::Status LoadCrypto();

// One SHA-256 message at a time, fed as the data streams past.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  // A new message. Fails with LoadCrypto's error when libcrypto cannot be
  // loaded, or when it cannot start a digest.
  static util::Result<Sha256> Start();

  // Adds `data` to the message.
  void Update(std::string_view data);
  // The digest of everything added; a new message starts after.
  Digest Finish();

  // The digest as 64 lower-case hexadecimal digits.
  static std::string Hex(const Digest& digest);

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const;
  };

  explicit Sha256(EVP_MD_CTX* context) : context_(context) {}

  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

}  // namespace oxtel::host::crypto

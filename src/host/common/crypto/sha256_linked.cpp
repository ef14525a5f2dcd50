#include "host/common/crypto/sha256.h"

// The build that links libcrypto into the executable (Windows, where no
// system copy exists to open by name) takes this file in place of
// sha256.cpp: the EVP digest functions are called directly, and the
// library is always there.
#include <openssl/evp.h>

namespace oxtel::host::crypto {

util::Status LoadCrypto() { return {}; }

void Sha256::ContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

util::Result<Sha256> Sha256::Start() {
  Sha256 hash(EVP_MD_CTX_new());
  if (!hash.context_ || EVP_DigestInit_ex(hash.context_.get(), EVP_sha256(), nullptr) != 1) {
    return util::Fail("cannot start a SHA-256 digest");
  }
  return hash;
}

void Sha256::Update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(context_.get(), data.data(), data.size());
}

Sha256::Digest Sha256::Finish() {
  Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_.get(), digest.data(), &size);
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  return digest;
}

}  // namespace oxtel::host::crypto

#include "host/common/crypto/sha256.h"

// The header only declares the functions' types: every call goes through a
// pointer resolved at run time.
#include <openssl/evp.h>

#include "util/os/dynamic_library.h"

namespace oxtel::host::crypto {
namespace {

struct DigestApi {
  decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) init = nullptr;
  decltype(&::EVP_DigestUpdate) update = nullptr;
  decltype(&::EVP_DigestFinal_ex) final = nullptr;
};

using Loaded = util::os::LoadedApi<DigestApi>;

util::Status Resolve(const util::os::DynamicLibrary& library, DigestApi& api) {
  return util::FirstFailure({
      library.Resolve(api.ctx_new, "EVP_MD_CTX_new"),
      library.Resolve(api.ctx_free, "EVP_MD_CTX_free"),
      library.Resolve(api.sha256, "EVP_sha256"),
      library.Resolve(api.init, "EVP_DigestInit_ex"),
      library.Resolve(api.update, "EVP_DigestUpdate"),
      library.Resolve(api.final, "EVP_DigestFinal_ex"),
  });
}

// Loaded on the first call, once, whichever thread calls first.
const Loaded& Library() {
  static const Loaded loaded =
      util::os::LoadApi<DigestApi>("libcrypto.so.3", "the cryptography library", Resolve);
  return loaded;
}

// Only reached through a Sha256, which exists only once the library loaded.
const DigestApi& Api() { return Library().api; }

}  // namespace

util::Status LoadCrypto() {
  const Loaded& loaded = Library();
  if (!loaded.ok) return util::Fail(loaded.error);
  return {};
}

void Sha256::ContextFree::operator()(EVP_MD_CTX* context) const { Api().ctx_free(context); }

util::Result<Sha256> Sha256::Start() {
  OXTEL_TRY(LoadCrypto());
  const DigestApi& api = Api();
  Sha256 hash(api.ctx_new());
  if (!hash.context_ || api.init(hash.context_.get(), api.sha256(), nullptr) != 1) {
    return util::Fail("cannot start a SHA-256 digest");
  }
  return hash;
}

void Sha256::Update(std::string_view data) {
  if (!data.empty()) Api().update(context_.get(), data.data(), data.size());
}

Sha256::Digest Sha256::Finish() {
  const DigestApi& api = Api();
  Digest digest{};
  unsigned int size = 0;
  api.final(context_.get(), digest.data(), &size);
  api.init(context_.get(), api.sha256(), nullptr);
  return digest;
}

}  // namespace oxtel::host::crypto

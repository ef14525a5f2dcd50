#include "host/common/http/trust_store.h"

// The headers only declare the functions' types: every call goes through a
// pointer resolved at run time from libcurl's own copies of the libraries.
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <mutex>
#include <optional>
#include <string_view>

#include "util/os/dynamic_library.h"

namespace oxtel::host::http {
namespace {

using Presence = util::os::DynamicLibrary::Presence;

struct SslApi {
  decltype(&::SSL_CTX_set1_cert_store) ctx_set1_cert_store = nullptr;
};

struct CryptoApi {
  decltype(&::OpenSSL_version_num) version_num = nullptr;
  decltype(&::X509_STORE_new) store_new = nullptr;
  decltype(&::X509_STORE_free) store_free = nullptr;
  decltype(&::X509_STORE_load_file) store_load_file = nullptr;
  decltype(&::X509_STORE_load_path) store_load_path = nullptr;
  decltype(&::X509_STORE_add_cert) store_add_cert = nullptr;
  decltype(&::X509_STORE_set_flags) store_set_flags = nullptr;
  decltype(&::X509_free) x509_free = nullptr;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509 = nullptr;
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf = nullptr;
  decltype(&::BIO_free) bio_free = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
};

util::Status ResolveSsl(const util::os::DynamicLibrary& library, SslApi& api) {
  return library.Resolve(api.ctx_set1_cert_store, "SSL_CTX_set1_cert_store");
}

util::Status ResolveCrypto(const util::os::DynamicLibrary& library, CryptoApi& api) {
  return util::FirstFailure({
      library.Resolve(api.version_num, "OpenSSL_version_num"),
      library.Resolve(api.store_new, "X509_STORE_new"),
      library.Resolve(api.store_free, "X509_STORE_free"),
      library.Resolve(api.store_load_file, "X509_STORE_load_file"),
      library.Resolve(api.store_load_path, "X509_STORE_load_path"),
      library.Resolve(api.store_add_cert, "X509_STORE_add_cert"),
      library.Resolve(api.store_set_flags, "X509_STORE_set_flags"),
      library.Resolve(api.x509_free, "X509_free"),
      library.Resolve(api.pem_read_bio_x509, "PEM_read_bio_X509"),
      library.Resolve(api.bio_new_mem_buf, "BIO_new_mem_buf"),
      library.Resolve(api.bio_free, "BIO_free"),
      library.Resolve(api.err_clear_error, "ERR_clear_error"),
  });
}

struct OpenSslApi {
  SslApi ssl;
  CryptoApi crypto;
};

// The functions of the OpenSSL 3 that libcurl runs on, found once per
// process; null when libcurl's TLS backend is something else. libcurl must
// be loaded already (it is, once a handle exists).
const OpenSslApi* OpenSsl() {
  static const std::optional<OpenSslApi> loaded = []() -> std::optional<OpenSslApi> {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr ||
        !std::string_view(info->ssl_version).starts_with("OpenSSL/3.")) {
      return std::nullopt;
    }
    auto ssl = util::os::LoadApi<SslApi>("libssl.so.3", "the TLS library", ResolveSsl,
                                         Presence::kAlreadyLoaded);
    auto crypto = util::os::LoadApi<CryptoApi>("libcrypto.so.3", "the TLS library", ResolveCrypto,
                                               Presence::kAlreadyLoaded);
    if (!ssl.ok || !crypto.ok || (crypto.api.version_num() >> 28) != 3) return std::nullopt;
    return OpenSslApi{ssl.api, crypto.api};
  }();
  return loaded ? &*loaded : nullptr;
}

// Adds each certificate of `pem` that parses; one that does not (a stray
// file in SSL_CERT_DIR, say) is skipped and the others still count. False
// only when the store itself refuses one.
bool AddCertificates(const CryptoApi& api, X509_STORE* store, std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t position = 0;
  while (true) {
    const auto begin = pem.find(kBegin, position);
    if (begin == std::string_view::npos) break;
    const auto end = pem.find(kEnd, begin + kBegin.size());
    if (end == std::string_view::npos) break;
    position = end + kEnd.size();
    // Each block on its own: a parse failure would leave a shared reader
    // at an unknown place.
    const std::string_view block = pem.substr(begin, position - begin);
    if (block.size() > static_cast<std::size_t>(INT_MAX)) continue;
    BIO* bio = api.bio_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) return false;
    X509* certificate = api.pem_read_bio_x509(bio, nullptr, nullptr, nullptr);
    api.bio_free(bio);
    if (certificate == nullptr) continue;
    const bool added = api.store_add_cert(store, certificate) == 1;
    api.x509_free(certificate);
    if (!added) return false;
  }
  return true;
}

}  // namespace

struct TrustStore::State {
  std::string bundle;
  std::string directory;
  std::string extra_pem;
  std::once_flag built;
  const OpenSslApi* api = nullptr;
  X509_STORE* store = nullptr;  // null once the store has been declined

  void Build() {
    if (bundle.empty() && directory.empty() && extra_pem.empty()) return;
    api = OpenSsl();
    if (api == nullptr) return;
    const CryptoApi& crypto = api->crypto;
    X509_STORE* built_store = crypto.store_new();
    if (built_store == nullptr) return;
    bool ok = true;
    if (!bundle.empty()) ok = crypto.store_load_file(built_store, bundle.c_str()) == 1;
    if (ok && !directory.empty()) {
      ok = crypto.store_load_path(built_store, directory.c_str()) == 1;
    }
    if (ok && !extra_pem.empty()) ok = AddCertificates(crypto, built_store, extra_pem);
    // What libcurl sets on the stores it builds itself: a trusted
    // intermediate certificate may end the chain.
    if (ok) ok = crypto.store_set_flags(built_store, X509_V_FLAG_PARTIAL_CHAIN) == 1;
    // Failures (and the end of the PEM text) leave entries in this thread's
    // error queue, where libcurl would find them after a later failure.
    crypto.err_clear_error();
    if (!ok) {
      crypto.store_free(built_store);
      return;
    }
    store = built_store;
    // The PEM texts are no longer needed.
    std::string().swap(extra_pem);
  }

  // Called by libcurl with the TLS context of each new connection, before
  // the handshake.
  static CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
    const auto& state = *static_cast<const State*>(user);
    state.api->ssl.ctx_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), state.store);
    return CURLE_OK;
  }
};

TrustStore::TrustStore(std::string bundle, std::string directory, std::string extra_pem)
    : state_(std::make_unique<State>()) {
  state_->bundle = std::move(bundle);
  state_->directory = std::move(directory);
  state_->extra_pem = std::move(extra_pem);
}

TrustStore::~TrustStore() {
  // Connections that still hold the store keep it alive until they close.
  if (state_->store != nullptr) state_->api->crypto.store_free(state_->store);
}

bool TrustStore::Use(CURL* easy) {
  std::call_once(state_->built, [this] { state_->Build(); });
  if (state_->store == nullptr) return false;
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, state_.get()) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &State::OnSslContext) != CURLE_OK) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    return false;
  }
  // Null rather than "": libcurl then loads no authorities at all.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  return true;
}

}  // namespace oxtel::host::http

#include "host/common/http/trust_store.h"

// The build that links libcurl and OpenSSL into the executable (Windows)
// takes this file in place of trust_store.cpp. There libcurl is built with
// no CA file or directory of its own: it trusts the system's certificate
// store, which it copies into each new connection (CURLSSLOPT_NATIVE_CA).
// The store parsed here is what comes on top (SSL_CERT_FILE, SSL_CERT_DIR):
// its certificates are added to each connection's authorities instead of
// replacing them, and the OpenSSL functions are called directly.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <mutex>
#include <string_view>
#include <vector>

namespace oxtel::host::http {
namespace {

// Appends each certificate of `pem` that parses; one that does not (a stray
// file in SSL_CERT_DIR, say) is skipped and the others still count.
void AddCertificates(std::string_view pem, std::vector<X509*>& certificates) {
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
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) continue;
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (certificate != nullptr) certificates.push_back(certificate);
  }
}

// The certificates of the PEM file `path`; false when it does not load.
bool AddBundle(const std::string& path, std::vector<X509*>& certificates) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  const bool loaded = X509_STORE_load_file(store, path.c_str()) == 1;
  if (loaded) {
    STACK_OF(X509)* found = X509_STORE_get1_all_certs(store);
    for (int i = 0; i < sk_X509_num(found); ++i) certificates.push_back(sk_X509_value(found, i));
    sk_X509_free(found);  // the certificates, referenced, move to the list
  }
  X509_STORE_free(store);
  return loaded;
}

}  // namespace

struct TrustStore::State {
  std::string bundle;
  std::string directory;
  std::string extra_pem;
  std::once_flag built;
  bool usable = false;
  std::vector<X509*> certificates;

  void Build() {
    // A directory is looked up by hashed names while a connection verifies,
    // which only libcurl's own loading does: it is left to libcurl.
    if (!directory.empty()) return;
    if (!bundle.empty() && !AddBundle(bundle, certificates)) return;
    AddCertificates(extra_pem, certificates);
    // Failures (and the end of the PEM text) leave entries in this thread's
    // error queue, where libcurl would find them after a later failure.
    ERR_clear_error();
    usable = !certificates.empty();
    std::string().swap(extra_pem);
  }

  // Called by libcurl with the TLS context of each new connection, once it
  // holds the system's authorities and before the handshake.
  static CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
    const auto& state = *static_cast<const State*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    for (X509* certificate : state.certificates) {
      // One the system trusts already is refused as a duplicate; that is
      // no failure.
      X509_STORE_add_cert(store, certificate);
    }
    ERR_clear_error();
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
  for (X509* certificate : state_->certificates) X509_free(certificate);
}

bool TrustStore::Use(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  std::call_once(state_->built, [this] { state_->Build(); });
  if (!state_->usable) return false;
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, state_.get()) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &State::OnSslContext) != CURLE_OK) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    return false;
  }
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  return true;
}

}  // namespace oxtel::host::http

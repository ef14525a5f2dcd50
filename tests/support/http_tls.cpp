/*
 * Generates short-lived EC keys and X.509 certificates and writes them as PEM files for TLS tests.
 * NewCertificate does the central work, and the two Make functions call it from the root
 * downwards, because each certificate needs its issuer's certificate and key for signing. Only the
 * server's private key reaches the disk; the authorities' keys are freed when the function
 * returns. A libcrypto failure passed to Check becomes a std::runtime_error. AddToHashedDirectory
 * works on a finished PEM file and stores a copy under the name by which OpenSSL looks up trusted
 * certificates.
 */
#include "support/http_tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

// The certificates are made with libcrypto in this process, so no program of
// the build machine has to run (under an emulator, nor with its own idea of
// the working directory and of paths).

struct KeyFree {
  // As unique_ptr deleters, these free keys and certificates even when a later Check throws.
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test certificates failed: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EC key");
  return key;
}

// An authority's certificate and key, for signing.
struct Issuer {
  X509* certificate;  // null: the certificate signs itself
  EVP_PKEY* key;
};

// A certificate of `key` for /CN=`common_name`, valid for two days, with the
// extensions `extensions` (name, value), signed by `issuer`. The key
// identifiers tell apart authorities of the same name.
Certificate NewCertificate(EVP_PKEY* key, const char* common_name,
                           const std::vector<std::pair<int, const char*>>& extensions,
                           const Issuer& issuer) {
  Certificate certificate(X509_new());
  Check(certificate != nullptr, "certificate");
  X509* cert = certificate.get();
  // Extensions are allowed only in version 3 certificates.
  Check(X509_set_version(cert, X509_VERSION_3) == 1, "version");
  BIGNUM* serial = BN_new();
  // A random 64-bit serial keeps certificates from issuers of the same name distinct. The value is
  // written into the certificate's own serial field, so the BIGNUM still has to be freed here.
  Check(serial != nullptr && BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr,
        "serial number");
  BN_free(serial);
  // Starting an hour in the past tolerates a peer whose clock runs slightly behind; the whole span
  // is 49 hours.
  Check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 2L * 24 * 3600) != nullptr,
        "validity");
  X509_NAME* name = X509_get_subject_name(cert);
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "subject");
  // A self-signed certificate is its own signer, so its subject must be filled in before the
  // issuer name is copied from it.
  X509* signer = issuer.certificate != nullptr ? issuer.certificate : cert;
  Check(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer");
  // The key has to be in place before the extensions, because the "hash" subject key identifier is
  // computed from it.
  Check(X509_set_pubkey(cert, key) == 1, "public key");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Tells the extension builder where to look: "hash" uses the key of `cert`, while "keyid:always"
  // copies the subject key identifier of `signer`.
  X509V3_set_ctx(&context, signer, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, value);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers all fields and extensions set above. X509_sign
  // returns the signature's size, hence the test for more than 0.
  Check(X509_sign(cert, issuer.key, EVP_sha256()) > 0, "signature");
  return certificate;
}

// The order matters for a self-signed root: its authority key identifier is read from the
// certificate being built, so the subject key identifier must already have been added.
const std::vector<std::pair<int, const char*>> kAuthority = {
    {NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,keyCertSign,cRLSign"},
    {NID_subject_key_identifier, "hash"},
    {NID_authority_key_identifier, "keyid:always"},
};
const std::vector<std::pair<int, const char*>> kServer = {
    {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
    {NID_basic_constraints, "CA:FALSE"},
    {NID_key_usage, "critical,digitalSignature"},
    {NID_ext_key_usage, "serverAuth"},
    {NID_subject_key_identifier, "hash"},
    {NID_authority_key_identifier, "keyid:always"},
};

// The PEM text that `write` puts into a memory BIO.
template <typename Write>
std::string Pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  Check(bio != nullptr && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string PemOf(X509* certificate) {
  return Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

std::string WriteKey(const std::filesystem::path& path, EVP_PKEY* key) {
  // Without a cipher the key is written unencrypted, so a server can load it with no passphrase.
  return WriteFile(path, Pem([&](BIO* bio) {
                     return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr,
                                                     nullptr);
                   }));
}

}  // namespace

TestCertificateChain MakeTestCertificateChain(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  const Key root_key = NewKey();
  const Certificate root =
      NewCertificate(root_key.get(), "Loopback test root", kAuthority, {nullptr, root_key.get()});
  const Key intermediate_key = NewKey();
  const Certificate intermediate =
      NewCertificate(intermediate_key.get(), "Loopback test intermediate", kAuthority,
                     {root.get(), root_key.get()});
  const Key server_key = NewKey();
  const Certificate server = NewCertificate(server_key.get(), "127.0.0.1", kServer,
                                            {intermediate.get(), intermediate_key.get()});
  // chain.pem puts the server certificate first and its issuer after it, the order in which a TLS
  // server presents them. A client that trusts only root.pem can then build the path through the
  // intermediate.
  return TestCertificateChain{
      WriteFile(directory / "root.pem", PemOf(root.get())),
      WriteFile(directory / "intermediate.pem", PemOf(intermediate.get())),
      WriteFile(directory / "chain.pem", PemOf(server.get()) + PemOf(intermediate.get())),
      WriteKey(directory / "server.key", server_key.get())};
}

TestCertificates MakeTestCertificates(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  const Key ca_key = NewKey();
  const Certificate ca =
      NewCertificate(ca_key.get(), "Loopback test authority", kAuthority, {nullptr, ca_key.get()});
  const Key server_key = NewKey();
  // Signed directly by the authority, so server.pem needs no intermediate beside it.
  const Certificate server =
      NewCertificate(server_key.get(), "127.0.0.1", kServer, {ca.get(), ca_key.get()});
  return TestCertificates{WriteFile(directory / "ca.pem", PemOf(ca.get())),
                          WriteFile(directory / "server.pem", PemOf(server.get())),
                          WriteKey(directory / "server.key", server_key.get())};
}

std::string AddToHashedDirectory(const std::filesystem::path& directory,
                                 const std::string& certificate_path) {
  const std::string pem = ReadFile(certificate_path);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  Check(bio != nullptr, "BIO");
  // Reads just the first certificate in the file, so the name comes from that one, although the
  // whole text is copied.
  const Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Check(certificate != nullptr, certificate_path.c_str());
  char name[16];
  // The hash takes eight hexadecimal digits, so with ".0" and the terminator the name fills 11 of
  // the 16 bytes. The suffix is fixed, so two certificates with the same subject get the same file
  // name.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
  return WriteFile(directory / name, pem);
}

}  // namespace oxtel::testing

#include "session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace oxtel::emulator {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* value) const { Free(value); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("cannot make the TLS material: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "no P-256 key");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "bad extension");
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  check(added, "extension not added");
}

// An unsigned certificate of `common_name` for `key`, valid for 30 days,
// issued by `issuer` (itself when null).
Certificate newCertificate(const std::string& common_name, EVP_PKEY* key, X509* issuer,
                           long serial) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "no certificate");
  X509* cert = certificate.get();
  check(X509_set_version(cert, 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -60) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) != nullptr, "validity");
  check(X509_set_pubkey(cert, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  X509* signer = issuer != nullptr ? issuer : cert;
  check(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer");
  return certificate;
}

void sign(X509* certificate, EVP_PKEY* key) {
  check(X509_sign(certificate, key, EVP_sha256()) > 0, "signature");
}

std::string pem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM of a certificate");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM of a key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool isIpAddress(const std::string& address) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : bytes) {
    value = (value << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(value >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 0x3f];
  return out;
}

std::string member(const Json& object, const char* name) {
  if (object.is_object() && object.contains(name) && object[name].is_string()) {
    return object[name].get<std::string>();
  }
  return "";
}

// An emulator's target: plain HTTP on a loopback address, any port.
bool isEmulatorTarget(const std::string& target) {
  static const std::regex shape(
      R"(^http://(127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}|localhost|\[::1\])(:[0-9]{1,5})?/?$)");
  return std::regex_match(target, shape);
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces `path`'s content with `content`, leaving it with `mode`.
void writeWhole(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = fd >= 0 && ::fchmod(fd, mode) == 0;
  std::string_view rest = content;
  while (ok && !rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(written));
  }
  const int error = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) ok = false;
  if (!ok) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
}

// Makes `path` and its missing parents; the ones made get `mode`.
void makeDirectories(const std::filesystem::path& path, std::filesystem::perms mode) {
  if (std::filesystem::is_directory(path)) return;
  if (path.has_parent_path() && path.parent_path() != path) {
    makeDirectories(path.parent_path(), mode);
  }
  std::error_code error;
  if (!std::filesystem::create_directory(path, error) && error) {
    throw std::runtime_error("cannot make the directory " + path.string() + ": " + error.message());
  }
  std::filesystem::permissions(path, mode, error);
}

// `text` as one word of a POSIX shell: unchanged when it holds only
// characters the shell takes literally, else in single quotes.
std::string shellWord(const std::string& text) {
  static const std::regex plain(R"(^[A-Za-z0-9_./:@%+,=-]+$)");
  if (std::regex_match(text, plain)) return text;
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

TlsMaterial MakeTlsMaterial(const std::string& address) {
  const Key ca_key = newKey();
  const Certificate ca = newCertificate("oxtel-emulator authority", ca_key.get(), nullptr, 1);
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca_key.get());

  const Key key = newKey();
  const Certificate server = newCertificate(address, key.get(), ca.get(), 2);
  addExtension(server.get(), ca.get(), NID_subject_alt_name,
               (isIpAddress(address) ? "IP:" : "DNS:") + address);
  addExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  sign(server.get(), ca_key.get());
  return {pem(ca.get()), pem(server.get()), pem(key.get())};
}

std::string SessionFileText(const Json& fixture, const std::string& api_url) {
  const Json user = fixture.is_object() ? fixture.value("user", Json::object()) : Json::object();
  const Json organization =
      fixture.is_object() ? fixture.value("organization", Json::object()) : Json::object();
  Json space = Json::object();
  if (fixture.is_object() && fixture.contains("spaces") && fixture["spaces"].is_array() &&
      !fixture["spaces"].empty()) {
    space = fixture["spaces"][0];
  }
  const std::string user_name = member(user, "name");
  const Json claims = {
      {"user_id", member(user, "guid")}, {"user_name", user_name}, {"email", user_name}};
  const std::string token = base64url(R"({"alg":"RS256","typ":"JWT"})") + "." +
                            base64url(claims.dump()) + "." + base64url("oxtel-emulator, unsigned");
  const Json session = {
      {"ConfigVersion", 3},
      {"Target", api_url},
      {"APIVersion", "2.128.0"},
      {"AuthorizationEndpoint", api_url},
      {"UaaEndpoint", api_url},
      {"AccessToken", "bearer " + token},
      {"RefreshToken", "oxtel-emulator-refresh-token"},
      {"OrganizationFields",
       {{"GUID", member(organization, "guid")}, {"Name", member(organization, "name")}}},
      {"SpaceFields",
       {{"GUID", member(space, "guid")}, {"Name", member(space, "name")}, {"AllowSSH", true}}},
      {"SSLDisabled", false},
  };
  return session.dump(2) + "\n";
}

std::string WriteSession(const std::filesystem::path& dir, const std::string& session_text,
                         const std::string& ca_pem) {
  std::filesystem::path home = std::filesystem::absolute(dir).lexically_normal();
  if (home.filename().empty()) home = home.parent_path();  // "dir/"
  const std::filesystem::path file = home / ".cf" / "config.json";
  // A directory in use (a home directory, say) is left alone: the session
  // would turn the Cloud Foundry tooling there towards the emulator.
  std::error_code error;
  if (std::filesystem::exists(file)) {
    const Json existing = Json::parse(readWhole(file), nullptr, false);
    const std::string target = member(existing, "Target");
    if (!isEmulatorTarget(target)) {
      throw std::runtime_error(
          file.string() + " holds " +
          (target.empty() ? std::string("something else") : "a session for " + target) +
          " rather than an emulator's: give an empty directory or one the emulator wrote");
    }
  } else if (std::filesystem::exists(home) && !std::filesystem::is_empty(home, error)) {
    throw std::runtime_error(home.string() +
                             " is neither empty nor a session the emulator wrote: give an empty "
                             "directory or one the emulator wrote");
  }
  using std::filesystem::perms;
  makeDirectories(home / ".cf", perms::owner_all);
  writeWhole(file, session_text, 0600);
  const std::filesystem::path ca = home / "ca.pem";
  writeWhole(ca, ca_pem, 0644);
  return "export CF_HOME=" + shellWord(home.string()) + "\n" +
         "export SSL_CERT_FILE=" + shellWord(ca.string()) + "\n";
}

}  // namespace oxtel::emulator

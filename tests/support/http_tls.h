// Throw-away TLS material for loopback HTTPS servers.
#pragma once

#include <filesystem>
#include <string>

namespace oxtel::testing {

struct TestCertificates {
  std::string ca_path;    // PEM certificate of a fresh certificate authority
  std::string cert_path;  // PEM server certificate that the authority signed
  std::string key_path;   // PEM private key of the server certificate
};

// Creates a certificate authority and a server certificate for 127.0.0.1 and
// localhost, valid for two days, as files in `directory` (made with libcrypto,
// in this process). Nothing trusts the authority unless a test says so.
// Throws std::runtime_error when a step fails.
TestCertificates MakeTestCertificates(const std::filesystem::path& directory);

struct TestCertificateChain {
  std::string root_path;          // PEM certificate of a fresh root authority
  std::string intermediate_path;  // PEM certificate of an authority that the root signed
  std::string chain_path;         // PEM server certificate that the intermediate signed, then the
                                  // intermediate's certificate: what the server presents
  std::string key_path;           // PEM private key of the server certificate
};

// Like MakeTestCertificates, with an intermediate authority between the root
// and the server certificate.
TestCertificateChain MakeTestCertificateChain(const std::filesystem::path& directory);

// Copies the PEM certificate at `certificate_path` into `directory` under
// the name OpenSSL looks for in a hashed directory (its subject's hash, then
// ".0"), and returns that path. Throws std::runtime_error when it does not
// parse.
std::string AddToHashedDirectory(const std::filesystem::path& directory,
                                 const std::string& certificate_path);

}  // namespace oxtel::testing

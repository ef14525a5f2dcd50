/*
 * Makes short-lived key and certificate files by running the openssl command step by step, where
 * later steps read files that earlier ones left in the same directory. Both entry points create
 * the directory and a self-signed authority, then a server key with its signing request, and
 * finally sign that request with extensions taken from an .ext file. The chain variant puts an
 * intermediate authority in between and joins two certificates into one file. A failing command
 * throws, which ends the sequence before a later step can look for its output.
 */
#include "support/http_tls.h"

#include <stdexcept>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

void RunOpenssl(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  // The child runs inside `directory`, so bare file names in the arguments resolve there, and it
  // gets an empty environment, so the caller's variables do not influence openssl. The directory
  // must already exist: a failed chdir comes back as status 126 and throws here with no text from
  // openssl.
  const ProcessResult result = RunBinary("/usr/bin/openssl", args, {}, directory.string());
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

// With -nodes the private key is written unencrypted, so openssl asks for no passphrase and a
// server can load the key without one.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};

// A key and a certificate signing request for `subject`, as <name>.key and
// <name>.csr.
void MakeRequest(const std::string& name, const std::string& subject,
                 const std::filesystem::path& directory) {
  std::vector<std::string> args = {"req"};
  args.insert(args.end(), kEcKey.begin(), kEcKey.end());
  args.insert(args.end(), {"-keyout", name + ".key", "-out", name + ".csr", "-subj", subject});
  RunOpenssl(args, directory);
}

// <name>.pem from <name>.csr and the extensions of <name>.ext, signed by
// <issuer>.pem and <issuer>.key.
void Sign(const std::string& name, const std::string& issuer,
          const std::filesystem::path& directory) {
  // The extensions are passed in a file because `openssl x509 -req` does not copy them from the
  // request by default. -CAcreateserial creates the issuer's serial number file when there is none
  // yet.
  RunOpenssl(
      {"x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
       "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem"},
      directory);
}

}  // namespace

TestCertificateChain MakeTestCertificateChain(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  // The intermediate needs both marks, CA:TRUE and keyCertSign; without them a verifier rejects
  // the server certificate that it signs.
  const std::string authority =
      "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
  std::vector<std::string> root_args = {"req", "-x509"};
  root_args.insert(root_args.end(), kEcKey.begin(), kEcKey.end());
  root_args.insert(root_args.end(),
                   {"-keyout", "root.key", "-out", "root.pem", "-days", "2", "-subj",
                    "/CN=Loopback test root", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  RunOpenssl(root_args, directory);
  MakeRequest("intermediate", "/CN=Loopback test intermediate", directory);
  WriteFile(directory / "intermediate.ext", authority);
  Sign("intermediate", "root", directory);
  MakeRequest("server", "/CN=127.0.0.1", directory);
  // Clients reach the server by IP address, which is matched against IP entries of subjectAltName,
  // so a DNS entry alone would not do.
  WriteFile(directory / "server.ext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n");
  Sign("server", "intermediate", directory);
  // WriteFile returns the path, so `chain` is a file name and not PEM text. The server's
  // certificate has to come first, followed by its issuer; the root stays out because the client
  // must hold it already.
  const std::string chain =
      WriteFile(directory / "chain.pem",
                ReadFile(directory / "server.pem") + ReadFile(directory / "intermediate.pem"));
  return TestCertificateChain{(directory / "root.pem").string(),
                              (directory / "intermediate.pem").string(), chain,
                              (directory / "server.key").string()};
}

TestCertificates MakeTestCertificates(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes"};
  // With -x509, req issues a self-signed certificate directly, so the authority needs no separate
  // signing step.
  std::vector<std::string> ca_args = {"req", "-x509"};
  ca_args.insert(ca_args.end(), ec_key.begin(), ec_key.end());
  ca_args.insert(ca_args.end(),
                 {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                  "/CN=Loopback test authority", "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  RunOpenssl(ca_args, directory);

  std::vector<std::string> request_args = {"req"};
  request_args.insert(request_args.end(), ec_key.begin(), ec_key.end());
  request_args.insert(request_args.end(),
                      {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  RunOpenssl(request_args, directory);

  WriteFile(directory / "server.ext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n");
  RunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"},
             directory);

  return TestCertificates{(directory / "ca.pem").string(), (directory / "server.pem").string(),
                          (directory / "server.key").string()};
}

}  // namespace oxtel::testing

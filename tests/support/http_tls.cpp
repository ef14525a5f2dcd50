#include "support/http_tls.h"

#include <stdexcept>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

void RunOpenssl(const std::vector<std::string>& args, const std::filesystem::path& directory) {
  const ProcessResult result = RunBinary("/usr/bin/openssl", args, {}, directory.string());
  if (result.status != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

TestCertificates MakeTestCertificates(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes"};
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

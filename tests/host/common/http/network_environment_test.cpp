#include "host/common/http/network_environment.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/os/file_names.h"

namespace oxtel::host::http {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The separator of SSL_CERT_DIR's list, which the paths of the temporary
// directory hold on no system (Windows paths hold ":" after their drive).
const std::string kList(1, util::os::PathListSeparator());

TEST(ProxyForSchemeTest, FollowsLibcurlPrecedence) {
  const struct {
    Variables variables;
    std::string scheme;
    std::string proxy;
  } cases[] = {
      {{}, "http", ""},
      {{{"http_proxy", "http://p1"}, {"all_proxy", "http://all"}}, "http", "http://p1"},
      // An upper-case HTTP_PROXY may come from a CGI request header: ignored.
      {{{"HTTP_PROXY", "http://evil"}}, "http", ""},
      {{{"HTTP_PROXY", "http://evil"}, {"ALL_PROXY", "http://all"}}, "http", "http://all"},
      {{{"https_proxy", "http://lower"}, {"HTTPS_PROXY", "http://upper"}}, "https", "http://lower"},
      {{{"HTTPS_PROXY", "http://upper"}, {"all_proxy", "http://all"}}, "https", "http://upper"},
      {{{"http_proxy", "http://p1"}}, "https", ""},
      {{{"all_proxy", "socks5://lower"}, {"ALL_PROXY", "http://upper"}}, "https", "socks5://lower"},
      {{{"https_proxy", ""}, {"ALL_PROXY", "http://upper"}}, "https", "http://upper"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyForScheme(util::Environment(c.variables), c.scheme), c.proxy)
        << c.scheme << " " << c.proxy;
  }
}

TEST(NoProxyListTest, PrefersLowerCaseAndSkipsEmptyValues) {
  EXPECT_EQ(NoProxyList(util::Environment({{"no_proxy", "a"}, {"NO_PROXY", "b"}})), "a");
  EXPECT_EQ(NoProxyList(util::Environment({{"no_proxy", ""}, {"NO_PROXY", "b"}})), "b");
  EXPECT_EQ(NoProxyList(util::Environment()), "");
}

std::string Pem(const std::string& body) {
  return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----";
}

TEST(ExtraTrustedCertificatesTest, CollectsEachCertificateOnceFromFileAndDirectories) {
  testing::TempDir dir;
  const std::string file = testing::WriteFile(dir.path() / "bundle.pem",
                                              "junk\n" + Pem("AAA") + "\n" + Pem("BBB") + "\n");
  testing::WriteFile(dir.path() / "d1" / "b.pem", Pem("BBB") + "\n");
  testing::WriteFile(dir.path() / "d1" / "c.crt", Pem("CCC"));
  testing::WriteFile(dir.path() / "d1" / "key.pem", "-----BEGIN PRIVATE KEY-----\nKKK\n");
  testing::WriteFile(dir.path() / "d2" / "d.pem", Pem("DDD"));
  const util::Environment env(
      {{"SSL_CERT_FILE", file},
       {"SSL_CERT_DIR", dir.Join("d1") + kList + dir.Join("missing") + kList + dir.Join("d2")}});
  EXPECT_EQ(ExtraTrustedCertificates(env),
            Pem("AAA") + "\n" + Pem("BBB") + "\n" + Pem("CCC") + "\n" + Pem("DDD") + "\n");
}

TEST(ExtraTrustedCertificatesTest, LeavesOutWhatTheBundleHolds) {
  testing::TempDir dir;
  const std::string bundle =
      testing::WriteFile(dir.path() / "system.crt", Pem("AAA") + "\n" + Pem("BBB") + "\n");
  testing::WriteFile(dir.path() / "certs" / "a.pem", Pem("AAA") + "\n");
  testing::WriteFile(dir.path() / "certs" / "e.pem", Pem("EEE") + "\n");
  struct Case {
    Variables variables;
    std::string expected;
  } cases[] = {
      // The system's own bundle and directory add only what the bundle lacks.
      {{{"SSL_CERT_FILE", bundle}, {"SSL_CERT_DIR", dir.Join("certs")}}, Pem("EEE") + "\n"},
      {{{"SSL_CERT_FILE", bundle}}, ""},
      // Without either variable, nothing is added (and the bundle is not read).
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtraTrustedCertificates(util::Environment(c.variables), bundle), c.expected);
  }
  // A bundle that cannot be read leaves nothing out.
  EXPECT_EQ(ExtraTrustedCertificates(util::Environment({{"SSL_CERT_DIR", dir.Join("certs")}}),
                                     dir.Join("missing.crt")),
            Pem("AAA") + "\n" + Pem("EEE") + "\n");
}

TEST(ExtraTrustedCertificatesTest, IsEmptyWithoutReadableCertificates) {
  testing::TempDir dir;
  EXPECT_EQ(ExtraTrustedCertificates(util::Environment()), "");
  EXPECT_EQ(ExtraTrustedCertificates(util::Environment(
                {{"SSL_CERT_FILE", dir.Join("nope.pem")}, {"SSL_CERT_DIR", dir.Join("none")}})),
            "");
}

// With a TLS library other than OpenSSL 3, libcurl loads the authorities of
// the variables itself: only what it can load is handed over, and only as
// many directories as the library reads.
TEST(LibcurlCertificateLocationsTest, HandsOverWhatTheTlsLibraryCanLoad) {
  testing::TempDir dir;
  const std::string file = testing::WriteFile(dir.path() / "extra.pem", Pem("AAA"));
  const std::string d1 = dir.Join("d1");
  const std::string d2 = dir.Join("d2");
  testing::WriteFile(dir.path() / "d1" / "a.pem", Pem("AAA"));
  testing::WriteFile(dir.path() / "d2" / "b.pem", Pem("BBB"));
  const std::string missing = dir.Join("missing");
  const Variables both = {{"SSL_CERT_FILE", file},
                          {"SSL_CERT_DIR", missing + kList + d1 + kList + kList + d2}};
  const struct {
    Variables variables;
    std::string backend;
    CertificateLocations expected;
  } cases[] = {
      {both, "OpenSSL/1.1.1w", {file, d1 + kList + d2}},
      {both, "OpenSSL/3.0.11", {file, d1 + kList + d2}},
      {both, "GnuTLS/3.7.9", {file, d1}},
      {both, "mbedTLS/3.4.0", {file, d1}},
      {both, "", {file, d1}},
      {{{"SSL_CERT_FILE", missing}, {"SSL_CERT_DIR", missing}}, "GnuTLS/3.7.9", {"", ""}},
      {{{"SSL_CERT_FILE", d1}}, "OpenSSL/3.0.11", {"", ""}},
      {{{"SSL_CERT_DIR", d2}}, "GnuTLS/3.7.9", {"", d2}},
      {{}, "GnuTLS/3.7.9", {"", ""}},
  };
  for (const auto& c : cases) {
    const CertificateLocations got =
        LibcurlCertificateLocations(util::Environment(c.variables), c.backend);
    EXPECT_EQ(got, c.expected) << c.backend << ": " << got.file << " | " << got.directory;
  }
}

}  // namespace
}  // namespace oxtel::host::http

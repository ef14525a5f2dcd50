#include "host/common/http/trust_store.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/http_server.h"
#include "support/http_tls.h"
#include "support/temp_dir.h"

namespace oxtel::host::http {
namespace {

using testing::LoopbackServer;

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Requests are made on plain libcurl handles, each with a new connection, so
// that every handshake goes through the store (or through libcurl's own
// loading when the store declines).
class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr ||
        !std::string_view(info->ssl_version).starts_with("OpenSSL/3.")) {
      GTEST_SKIP() << "libcurl's TLS backend is not OpenSSL 3";
    }
    certificates_ = testing::MakeTestCertificates(dir_.path() / "tls");
    other_ = testing::MakeTestCertificates(dir_.path() / "other");
    server_ = std::make_unique<LoopbackServer>(certificates_.cert_path, certificates_.key_path);
    server_->server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    server_->Start();
  }

  struct Outcome {
    bool used = false;
    CURLcode code = CURLE_OK;
    std::string body;
  };

  // One request on a new handle whose own CA file is `ca_file`, after
  // offering it `store`.
  Outcome Fetch(TrustStore& store, const std::string& ca_file) const {
    Outcome outcome;
    CURL* easy = curl_easy_init();
    EXPECT_NE(easy, nullptr);
    if (easy == nullptr) return outcome;
    const std::string url = server_->Url("/secure");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &outcome.body);
    outcome.used = store.Use(easy);
    outcome.code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return outcome;
  }

  std::string Absent() const { return dir_.Join("absent.pem"); }

  testing::TempDir dir_;
  testing::TestCertificates certificates_;
  testing::TestCertificates other_;  // an authority the server does not know
  std::unique_ptr<LoopbackServer> server_;
};

// The handle's own CA file does not exist: libcurl would fail to load it,
// so success shows that the store, and only the store, was used. (Hashed
// directories are the system's own business: trust_store_*_test.cpp.)
TEST_F(TrustStoreTest, TrustsEachSourceAndNothingElse) {
  const std::string authority = testing::ReadFile(certificates_.ca_path);
  const std::string malformed =
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    std::string bundle;
    std::string directory;
    std::string extra_pem;
    CURLcode expected;
  } cases[] = {
      {"bundle", certificates_.ca_path, "", "", CURLE_OK},
      {"extra certificates", other_.ca_path, "", authority, CURLE_OK},
      // One that does not parse is skipped; the others still count.
      {"extra certificates after a malformed one", other_.ca_path, "", malformed + authority,
       CURLE_OK},
      {"another authority only", other_.ca_path, "", "", CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    TrustStore store(c.bundle, c.directory, c.extra_pem);
    const Outcome outcome = Fetch(store, Absent());
    EXPECT_TRUE(outcome.used) << c.name;
    EXPECT_EQ(outcome.code, c.expected) << c.name << ": " << curl_easy_strerror(outcome.code);
    if (c.expected == CURLE_OK) {
      EXPECT_EQ(outcome.body, "ok") << c.name;
    }
  }
}

TEST_F(TrustStoreTest, ParsesTheBundleOnceForEveryConnection) {
  const std::string bundle =
      testing::WriteFile(dir_.path() / "bundle.pem", testing::ReadFile(certificates_.ca_path));
  TrustStore store(bundle, "", "");
  EXPECT_EQ(Fetch(store, Absent()).code, CURLE_OK);
  std::filesystem::remove(bundle);
  const Outcome later = Fetch(store, Absent());
  EXPECT_TRUE(later.used);
  EXPECT_EQ(later.code, CURLE_OK) << curl_easy_strerror(later.code);
}

// A store that cannot be built leaves the handle to libcurl's own loading,
// here of the server's authority.
TEST_F(TrustStoreTest, DeclinesAndLeavesTheHandleAloneWhenTheStoreCannotBeBuilt) {
  const struct {
    const char* name;
    std::string bundle;
    std::string extra_pem;
  } cases[] = {
      {"unreadable bundle", Absent(), ""},
      {"no source at all", "", ""},
  };
  for (const auto& c : cases) {
    TrustStore store(c.bundle, "", c.extra_pem);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Outcome outcome = Fetch(store, certificates_.ca_path);
      EXPECT_FALSE(outcome.used) << c.name;
      EXPECT_EQ(outcome.code, CURLE_OK) << c.name << ": " << curl_easy_strerror(outcome.code);
    }
  }
}

// The store itself lets a trusted intermediate end the chain: libcurl is told
// not to allow partial chains, which it would otherwise also set on the
// store it is handed (some versions do, some do not).
TEST_F(TrustStoreTest, TrustedIntermediateEndsTheChain) {
  const testing::TestCertificateChain chain =
      testing::MakeTestCertificateChain(dir_.path() / "chain");
  LoopbackServer server(chain.chain_path, chain.key_path);
  server.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.Start();
  TrustStore store(chain.intermediate_path, "", "");
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  std::string body;
  const std::string url = server.Url("/secure");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  EXPECT_TRUE(store.Use(easy));
  const CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(body, "ok");
}

}  // namespace
}  // namespace oxtel::host::http

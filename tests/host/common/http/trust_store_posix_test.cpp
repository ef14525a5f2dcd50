// Where the store is built from the copies of OpenSSL that libcurl loaded,
// a hashed directory is read into it like any other source.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/common/http/trust_store.h"
#include "support/http_server.h"
#include "support/http_tls.h"
#include "support/temp_dir.h"

namespace oxtel::host::http {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The handle's own CA file does not exist, so success shows that the
// directory came through the store.
TEST(TrustStorePosixTest, TrustsTheAuthoritiesOfAHashedDirectory) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr ||
      !std::string_view(info->ssl_version).starts_with("OpenSSL/3.")) {
    GTEST_SKIP() << "libcurl's TLS backend is not OpenSSL 3";
  }
  testing::TempDir dir;
  const testing::TestCertificates certificates = testing::MakeTestCertificates(dir.path() / "tls");
  const std::string hashed = dir.Join("hashed");
  testing::AddToHashedDirectory(hashed, certificates.ca_path);
  testing::LoopbackServer server(certificates.cert_path, certificates.key_path);
  server.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.Start();

  TrustStore store("", hashed, "");
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  std::string body;
  const std::string url = server.Url("/secure");
  const std::string absent = dir.Join("absent.pem");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CAINFO, absent.c_str());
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

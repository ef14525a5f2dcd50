// Where libcurl and OpenSSL are linked in, a directory is left to libcurl,
// which loads it beside the system's store: the store declines it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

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

TEST(TrustStoreWindowsTest, LeavesAHashedDirectoryToLibcurl) {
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
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CAPATH, hashed.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  EXPECT_FALSE(store.Use(easy));
  const CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(body, "ok");
}

}  // namespace
}  // namespace oxtel::host::http

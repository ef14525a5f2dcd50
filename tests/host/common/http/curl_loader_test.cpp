#include "host/common/http/curl_loader.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/http_server.h"

namespace oxtel::host::http {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

TEST(CurlLoaderTest, LoadsTheSystemLibrary) {
  const auto loaded = LoadCurl();
  EXPECT_TRUE(loaded) << loaded.error().message;
}

// Each kind of option argument (long, object pointer, function pointer,
// curl_off_t, blob) must arrive intact through the forwarding functions, and
// a duplicated handle on a share object must work like the original.
TEST(CurlLoaderTest, ForwardsEveryKindOfArgument) {
  testing::LoopbackServer server;
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("X-Probe") + "|" + req.body, "text/plain");
  });
  server.Start();

  CURLSH* share = curl_share_init();
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
  EXPECT_EQ(curl_share_setopt(share, CURLSHOPT_USERDATA, nullptr), CURLSHE_OK);
  EXPECT_STREQ(curl_share_strerror(CURLSHE_OK), "No error");

  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  std::string received;
  const std::string url = server.Url("/echo");
  curl_slist* headers = curl_slist_append(nullptr, "X-Probe: yes");
  const char body[] = "abcdef";
  char blob_bytes[] = "not a certificate";
  curl_blob blob{blob_bytes, sizeof blob_bytes - 1, CURL_BLOB_COPY};
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{3}), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_SHARE, share), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_ISSUERCERT_BLOB, &blob), CURLE_OK);

  CURL* twin = curl_easy_duphandle(easy);
  ASSERT_NE(twin, nullptr);
  for (CURL* handle : {easy, twin}) {
    received.clear();
    ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
    EXPECT_EQ(received, "yes|abc");
    long status = 0;
    EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(status, 200);
    curl_off_t uploaded = 0;
    EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded), CURLE_OK);
    EXPECT_EQ(uploaded, 3);
  }
  curl_easy_reset(twin);
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");

  curl_easy_cleanup(twin);
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  EXPECT_EQ(curl_share_cleanup(share), CURLSHE_OK);
}

}  // namespace
}  // namespace oxtel::host::http

#include "sdk/common/http/url.h"

#include <gtest/gtest.h>

namespace oxtel::sdk::http {
namespace {

TEST(ParseUrlTest, SplitsAuthorityPathAndQueryAndDropsTheFragment) {
  const auto parts = ParseUrl("HTTPS://user:p%40ss@Example.COM:8443/a/b c?x=1&y#frag");
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->userinfo, "user:p%40ss");
  EXPECT_EQ(parts->host, "Example.COM");
  EXPECT_EQ(parts->port, "8443");
  EXPECT_EQ(parts->path, "/a/b c");
  EXPECT_EQ(parts->query, "x=1&y");

  const auto ipv6 = ParseUrl("http://[::1]:80");
  ASSERT_TRUE(ipv6) << ipv6.error();
  EXPECT_EQ(ipv6->host, "[::1]");
  EXPECT_EQ(ipv6->port, "80");
  EXPECT_EQ(ipv6->path, "");
  EXPECT_FALSE(ipv6->query.has_value());
}

TEST(ParseUrlTest, RefusesWhatIsNotAnAbsoluteUrl) {
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"", "missing protocol scheme"},
      {"127.0.0.1:8080/x", "missing protocol scheme"},
      {"/relative/path", "missing protocol scheme"},
      {"mailto:someone@example.com", "missing host"},
      {"http:///path", "missing host"},
      {"http://host:8o/", "invalid port"},
      {"http://[::1/", "missing \"]\" in host"},
      {"http://host/a\r\nX: y", "invalid control character in URL"},
  };
  for (const auto& c : cases) {
    const auto parts = ParseUrl(c.url);
    ASSERT_FALSE(parts) << c.url;
    EXPECT_EQ(parts.error(), c.error) << c.url;
  }
}

TEST(FormatRequestUrlTest, EscapesWhatARequestLineCannotCarry) {
  const struct {
    std::string url;
    std::string formatted;
  } cases[] = {
      {"http://h", "http://h/"},
      {"http://h/sdkgen/api/generator/my sdk/ios_swift",
       "http://h/sdkgen/api/generator/my%20sdk/ios_swift"},
      {"http://h/a%20b/100%/%zz?q=a b&r=%41", "http://h/a%20b/100%25/%25zz?q=a%20b&r=%41"},
      {"http://h/\"<>\\^`{|}\xC3\xA9", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D%C3%A9"},
      {"http://u:p@h:81/x?", "http://u:p@h:81/x?"},
  };
  for (const auto& c : cases) {
    const auto parts = ParseUrl(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(FormatRequestUrl(*parts), c.formatted) << c.url;
  }
}

TEST(AppendQueryTest, AddsEncodedFieldsAfterTheExistingQuery) {
  auto parts = ParseUrl("http://h/validate?fixed=1");
  ASSERT_TRUE(parts);
  AppendQuery(*parts, {{"url", "http://a/b?c=d&e=f"}});
  EXPECT_EQ(FormatRequestUrl(*parts),
            "http://h/validate?fixed=1&url=http%3A%2F%2Fa%2Fb%3Fc%3Dd%26e%3Df");

  auto bare = ParseUrl("http://h/upload");
  ASSERT_TRUE(bare);
  AppendQuery(*bare, {});
  EXPECT_EQ(FormatRequestUrl(*bare), "http://h/upload");
  AppendQuery(*bare, {{"name", "my sdk"}});
  EXPECT_EQ(FormatRequestUrl(*bare), "http://h/upload?name=my+sdk");
}

TEST(SameOriginTest, ComparesSchemeHostAndEffectivePort) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"http://h/x", "http://H:80/y?z", true},
      {"https://h/x", "https://h:443/", true},
      {"http://h:8080/", "http://h:08080/", true},
      {"http://h/", "https://h/", false},
      {"http://h:80/", "http://h:81/", false},
      {"http://127.0.0.1/", "http://127.0.0.2/", false},
      {"http://h/", "http://h.evil/", false},
  };
  for (const auto& c : cases) {
    const auto a = ParseUrl(c.a);
    const auto b = ParseUrl(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(SameOrigin(*a, *b), c.same) << c.a << " " << c.b;
  }
}

TEST(RedactUrlTest, RemovesUserInfoOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"http://user:secret@h:1/x?a=b@c", "http://h:1/x?a=b@c"},
      {"https://token@h", "https://h"},
      {"http://h/path@x", "http://h/path@x"},
      {"user:secret@h/x", "h/x"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrl(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace oxtel::sdk::http

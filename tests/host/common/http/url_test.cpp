#include "host/common/http/url.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace oxtel::host::http {
namespace {

TEST(ParseUrlTest, SplitsAuthorityPathAndQueryAndDropsTheFragment) {
  const auto parts = ParseUrl("HTTPS://user:p%40ss@Example.COM:8443/a/b c?x=1&y#frag");
  ASSERT_TRUE(parts) << parts.error().message;
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->userinfo, "user:p%40ss");
  EXPECT_EQ(parts->host, "Example.COM");
  EXPECT_EQ(parts->port, "8443");
  EXPECT_EQ(parts->path, "/a/b c");
  EXPECT_EQ(parts->query, "x=1&y");

  const auto ipv6 = ParseUrl("http://[::1]:80");
  ASSERT_TRUE(ipv6) << ipv6.error().message;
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
    EXPECT_EQ(parts.error().message, c.error) << c.url;
  }
}

TEST(SplitUriReferenceTest, SplitsByTheGenericSyntaxAndFormatsBack) {
  const struct {
    std::string text;
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  } cases[] = {
      {"HTTP://u@h:1/a/b?q=1#/x/y", "HTTP", "u@h:1", "/a/b", "q=1", "/x/y"},
      {"common/pet.yaml#/components/schemas/Pet",
       {},
       {},
       "common/pet.yaml",
       {},
       "/components/schemas/Pet"},
      {"#/definitions/Pet", {}, {}, "", {}, "/definitions/Pet"},
      {"//h/x?#", {}, "h", "/x", "", ""},
      {"a/b:c.yaml", {}, {}, "a/b:c.yaml", {}, {}},  // a ":" after a "/" is no scheme's
      {"1a:b", {}, {}, "1a:b", {}, {}},
      {"urn:x?y", "urn", {}, "x", "y", {}},
      {"", {}, {}, "", {}, {}},
  };
  for (const auto& c : cases) {
    const UriReference reference = SplitUriReference(c.text);
    EXPECT_EQ(reference.scheme, c.scheme) << c.text;
    EXPECT_EQ(reference.authority, c.authority) << c.text;
    EXPECT_EQ(reference.path, c.path) << c.text;
    EXPECT_EQ(reference.query, c.query) << c.text;
    EXPECT_EQ(reference.fragment, c.fragment) << c.text;
    EXPECT_EQ(FormatUriReference(reference), c.text);
  }
}

TEST(ResolveUriReferenceTest, ResolvesAgainstTheBaseLikeRfc3986) {
  // RFC 3986, 5.4.1 and 5.4.2, then relative bases as documents on disk have.
  const struct {
    std::string base;
    std::string reference;
    std::string target;
  } cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://a/b/c/d;p?q", "http:g", "http:g"},
      {"http://h", "g.yaml", "http://h/g.yaml"},
      {"/specs/api.yaml", "../common/pet.yaml#/Pet", "/common/pet.yaml#/Pet"},
      {"api.yaml", "pet.yaml", "pet.yaml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatUriReference(
                  ResolveUriReference(SplitUriReference(c.base), SplitUriReference(c.reference))),
              c.target)
        << c.base << " + " << c.reference;
  }
}

TEST(SplitAuthorityTest, SplitsUserinfoHostAndPortAsWritten) {
  const struct {
    std::string authority;
    std::string userinfo;
    std::string host;
    std::string port;
  } cases[] = {
      {"u:p@w@Host:08", "u:p@w", "Host", "08"},
      {"[::1]:8080", "", "[::1]", "8080"},
      {"[::1]", "", "[::1]", ""},
      {"h:1:2", "", "h:1", "2"},
      {"h:x", "", "h", "x"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto parts = SplitAuthority(c.authority);
    ASSERT_TRUE(parts) << c.authority << ": " << parts.error().message;
    EXPECT_EQ(parts->userinfo, c.userinfo) << c.authority;
    EXPECT_EQ(parts->host, c.host) << c.authority;
    EXPECT_EQ(parts->port, c.port) << c.authority;
  }
  EXPECT_EQ(SplitAuthority("[::1").error().message, "missing \"]\" in host");
  EXPECT_EQ(SplitAuthority("[::1]x").error().message, "invalid port");
}

TEST(PercentDecodeTest, DecodesWholeEscapesOnly) {
  EXPECT_EQ(PercentDecode("my%20pet%2Fdog%7e"), "my pet/dog~");
  EXPECT_EQ(PercentDecode("100%"), "100%");
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(PercentDecode("%2541"), "%41");
}

TEST(ParseUrlTest, TakesASplitReference) {
  const auto parts = ParseUrl(SplitUriReference("http://h:8080/a\tb?x"));
  ASSERT_TRUE(parts) << parts.error().message;
  EXPECT_EQ(parts->host, "h");
  EXPECT_EQ(parts->port, "8080");
  EXPECT_EQ(parts->path, "/a\tb");
  EXPECT_EQ(parts->query, "x");
  EXPECT_EQ(ParseUrl(SplitUriReference("pet.yaml")).error().message, "missing protocol scheme");
  EXPECT_EQ(ParseUrl(SplitUriReference("http:pet.yaml")).error().message, "missing host");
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

TEST(IsOwnMachineAddressTest, TakesTheMachinesAddressesInEverySpelling) {
  const struct {
    std::string host;
    bool own;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.255.255.254", true},
      {"127.1", true},
      {"2130706433", true},
      {"0x7f.1", true},
      {"0177.0.0.1", true},
      {"0", true},
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"127.0.0.1.", true},
      {"%31%32%37.0.0.1", true},
      {"[::1]", true},
      {"[0::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::]", true},
      {"[::ffff:7f00:1]", true},
      {"[::FFFF:127.0.0.2]", true},
      {"[::ffff:0.0.0.0]", true},
      {"[::127.0.0.1]", true},
      {"[::1%25lo]", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"1.0.0.0", false},
      {"16777216", false},
      {"10.0.0.1", false},
      {"[::2:0:0:1]", false},
      {"[::ffff:10.0.0.1]", false},
      {"[::8.8.8.8]", false},
      {"[fe80::1]", false},
      {"[2001:db8::1]", false},
      {"[::1", false},
      {"localhost", false},
      {"127.0.0.1.example.com", false},
      {"0x7f.1x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOwnMachineAddress(c.host), c.own) << c.host;
}

}  // namespace
}  // namespace oxtel::host::http

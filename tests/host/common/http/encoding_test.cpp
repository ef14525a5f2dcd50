#include "host/common/http/encoding.h"

#include <gtest/gtest.h>

namespace oxtel::host::http {
namespace {

TEST(QueryEscapeTest, EncodesEverythingButUnreservedBytes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a&b=c d", "a%26b%3Dc+d"},
      {"http://h/p?x=1&y=2#f", "http%3A%2F%2Fh%2Fp%3Fx%3D1%26y%3D2%23f"},
      {"+%/", "%2B%25%2F"},
      {"\xC3\xA9\n", "%C3%A9%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

TEST(EscapePathSegmentTest, KeepsSubDelimitersButNotSlashOrBlank) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"my sdk", "my%20sdk"},       {"a/b?c#d", "a%2Fb%3Fc%23d"}, {"x;y,z", "x%3By%2Cz"},
      {"$&+:=@-_.~", "$&+:=@-_.~"}, {"100%", "100%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.out) << c.in;
}

TEST(EncodeFormTest, JoinsEncodedPairsInGivenOrder) {
  EXPECT_EQ(EncodeForm({}), "");
  EXPECT_EQ(
      EncodeForm({{"refresh_token", "a+b/c="}, {"grant_type", "refresh_token"}, {"scope", ""}}),
      "refresh_token=a%2Bb%2Fc%3D&grant_type=refresh_token&scope=");
}

std::string BoundaryOf(const MultipartBody& body) {
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(body.content_type.substr(0, prefix.size()), prefix);
  return body.content_type.substr(prefix.size());
}

TEST(EncodeMultipartTest, FilePartEscapesBackslashAndQuoteInItsFileName) {
  const MultipartBody body =
      EncodeMultipart({{"file", std::string("C:\\specs\\\"api\".yaml"), "", std::string("a\0b", 3)},
                       {"note", std::nullopt, "ignored/for-fields", "plain"}});
  const std::string b = BoundaryOf(body);
  EXPECT_EQ(b.size(), 60u);
  EXPECT_EQ(body.bytes, "--" + b +
                            "\r\n"
                            "Content-Disposition: form-data; name=\"file\"; "
                            "filename=\"C:\\\\specs\\\\\\\"api\\\".yaml\"\r\n"
                            "Content-Type: application/octet-stream\r\n"
                            "\r\n" +
                            std::string("a\0b", 3) + "\r\n--" + b +
                            "\r\n"
                            "Content-Disposition: form-data; name=\"note\"\r\n"
                            "\r\n"
                            "plain\r\n--" +
                            b + "--\r\n");
}

TEST(EncodeMultipartTest, LineBreaksInNamesCannotStartAHeader) {
  const MultipartBody body =
      EncodeMultipart({{"f\r\nX: 1", std::string("a\nb\r"), "text/plain", "x"}});
  EXPECT_NE(body.bytes.find("name=\"f%0D%0AX: 1\"; filename=\"a%0Ab%0D\"\r\n"
                            "Content-Type: text/plain\r\n\r\nx"),
            std::string::npos)
      << body.bytes;
}

TEST(EncodeMultipartTest, BoundaryIsFreshForEachBody) {
  EXPECT_NE(EncodeMultipart({}).content_type, EncodeMultipart({}).content_type);
}

TEST(EncodeMultipartFileTest, FramesTheFileAsTheInMemoryEncodingFramesItsContent) {
  const std::vector<MultipartPart> parts{{"note", std::nullopt, "", "plain"},
                                         {"file", std::string("api \"v2\".yaml"), "", ""}};
  const MultipartFileBody framed = EncodeMultipartFile(parts, "/tmp/api.yaml");
  ASSERT_TRUE(framed.content_type.starts_with("multipart/form-data; boundary="));
  const std::string b = framed.content_type.substr(framed.content_type.find('=') + 1);
  EXPECT_EQ(framed.body.path, "/tmp/api.yaml");
  EXPECT_EQ(framed.body.head, "--" + b +
                                  "\r\n"
                                  "Content-Disposition: form-data; name=\"note\"\r\n"
                                  "\r\n"
                                  "plain\r\n--" +
                                  b +
                                  "\r\n"
                                  "Content-Disposition: form-data; name=\"file\"; "
                                  "filename=\"api \\\"v2\\\".yaml\"\r\n"
                                  "Content-Type: application/octet-stream\r\n"
                                  "\r\n");
  EXPECT_EQ(framed.body.tail, "\r\n--" + b + "--\r\n");

  // The in-memory encoding of the same parts, with the same boundary, is
  // head + content + tail.
  std::vector<MultipartPart> with_content = parts;
  with_content.back().content = "openapi: 3.0.0\n";
  const MultipartBody whole = EncodeMultipart(with_content);
  const std::string other = BoundaryOf(whole);
  std::string expected = framed.body.head + "openapi: 3.0.0\n" + framed.body.tail;
  for (std::size_t at = expected.find(b); at != std::string::npos; at = expected.find(b, at))
    expected.replace(at, b.size(), other);
  EXPECT_EQ(whole.bytes, expected);
}

}  // namespace
}  // namespace oxtel::host::http

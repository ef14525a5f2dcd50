/*
 * Checks how a chain of builder calls becomes a finished http::Request, without sending anything.
 * Header names are brought to one canonical spelling, query parameters are merged into the URL,
 * and the body is chosen by precedence: files give a multipart body that also carries the form
 * fields, fields alone give a URL-encoded one, and the Body value counts only when there are
 * neither. Build is where streams are read and values encoded, so that is also where their
 * failures appear.
 */
#include "host/common/rest/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/temp_dir.h"

namespace oxtel::host::rest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Progress is a double so that a test can give it NaN or infinity, which JSON cannot express.
struct Job {
  std::string Name;
  double Progress = 0;
};
constexpr auto JsonMembers(std::type_identity<Job>) {
  return std::tuple{json::Bind("name", &Job::Name), json::Bind("progress", &Job::Progress)};
}

using Lines = std::vector<std::pair<std::string, std::string>>;

// Keeps order and repeated names, so one comparison checks both.
Lines LinesOf(const std::vector<http::Header>& header) {
  Lines lines;
  for (const auto& line : header) lines.emplace_back(line.name, line.value);
  return lines;
}

// Compares names exactly, so callers must pass the canonical spelling. The marker for a missing
// line keeps it apart from a line with an empty value.
std::string HeaderValue(const http::Request& request, std::string_view name) {
  for (const auto& line : request.headers) {
    if (line.name == name) return line.value;
  }
  return "<absent>";
}

TEST(CanonicalHeaderKeyTest, PutsNamesInCanonicalForm) {
  // A letter is raised at the start and after a hyphen and lowered elsewhere. An underscore starts
  // no new word, and a name with a space in it comes back unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"content-type", "Content-Type"},
      {"X-TRACE-id", "X-Trace-Id"},
      {"accept", "Accept"},
      {"x_forwarded", "X_forwarded"},
      {"-lead", "-Lead"},
      {"bad name", "bad name"},
      {"", ""},
  };
  for (const auto& [name, canonical] : cases) {
    EXPECT_EQ(CanonicalHeaderKey(name), canonical) << name;
  }
}

TEST(BasicAuthorizationTest, EncodesUserAndPasswordPadded) {
  // The colon is encoded too, which decides the padding: "cf:" is three bytes and needs none, "a:"
  // is two and gets one "=", "abc:" is four and gets two.
  EXPECT_EQ(BasicAuthorization("cf", ""), "Basic Y2Y6");
  EXPECT_EQ(BasicAuthorization("a", ""), "Basic YTo=");
  EXPECT_EQ(BasicAuthorization("ab", ""), "Basic YWI6");
  EXPECT_EQ(BasicAuthorization("abc", ""), "Basic YWJjOg==");
  // Bytes outside ASCII are encoded as they are, and the result uses the standard alphabet with
  // "/", not the URL-safe one.
  EXPECT_EQ(BasicAuthorization("\xff\xfe", "?"), "Basic //46Pw==");
}

TEST(RequestTest, SetReplacesEveryLineOfTheNameAndAddAppends) {
  Request request("http://example.com/");
  // Set removes both x-trace lines, whatever their case, and leaves a single one in the place of
  // the first. The Accept added afterwards joins the earlier Accept instead of replacing it.
  request.Add("x-trace", "1").Add("accept", "text/plain").Add("X-TRACE", "2").Set("X-Trace", "3");
  request.Add("accept", "application/json");
  EXPECT_EQ(LinesOf(request.Header()),
            (Lines{{"X-Trace", "3"}, {"Accept", "text/plain"}, {"Accept", "application/json"}}));
  const auto built = request.Method("PUT").Build();
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(built->method, "PUT");
  EXPECT_EQ(LinesOf(built->headers), LinesOf(request.Header()));
  // A request without a body has no body value at all, which differs from an empty one.
  EXPECT_FALSE(built->body);
}

TEST(RequestTest, MergesQueryParametersIntoTheUrlSortedByName) {
  struct Case {
    std::string url;
    std::vector<http::FormField> added;
    std::string want;
  };
  // In the first case the URL gives b=2, a="x y" and c, and the calls add a=1, z="&=" and b=0.
  // Sorting by name while keeping the order within a name yields a, a, b, b, c, z. The space is
  // written as "+", and the bare c gains an "=".
  const Case cases[] = {
      // The URL's own values come before the added ones of the same name.
      {"http://example.com/v2/apps?b=2&a=x%20y&c",
       {{"a", "1"}, {"z", "&="}, {"b", "0"}},
       "http://example.com/v2/apps?a=x+y&a=1&b=2&b=0&c=&z=%26%3D"},
      {"http://example.com", {{"q", "a b"}}, "http://example.com/?q=a+b"},
      // A stray "%" stays part of the value instead of losing the pair.
      {"https://example.com:8443/p?q=100%&&r=%41",
       {{"p", ""}},
       "https://example.com:8443/p?p=&q=100%25&r=A"},
      // Without added parameters the URL is used as it is, unsorted.
      {"http://example.com/p?b=2&a=1", {}, "http://example.com/p?b=2&a=1"},
  };
  for (const auto& c : cases) {
    Request request(c.url);
    for (const auto& [name, value] : c.added) request.Query(name, value);
    const auto built = request.Build();
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->url, c.want) << c.url;
    // The parameters now live in the URL alone, so a transport that also appends the query list
    // cannot send them twice.
    EXPECT_TRUE(built->query.empty());
  }
}

TEST(RequestTest, AnUnparsableUrlWithQueryFailsWithoutItsCredentials) {
  // The added parameter forces the URL to be parsed, and the host after the "@" is empty. The
  // error text shows the URL without "user:secret@".
  const auto built = Request("http://user:secret@/x").Query("a", "1").Build();
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "parse \"http:///x\": missing host");
}

TEST(RequestTest, FilesMakeAMultipartBodyWithEscapedNamesThenTheFormFields) {
  testing::TempDir dir;
  const auto path = testing::WriteFile(dir.path() / "api.yaml", "openapi: 3.0.0\n");
  // The test keeps its own reference so that it can see what Build does to the stream.
  auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
  ASSERT_TRUE(stream->is_open());

  // The field is added before the files but comes after them in the body. The Body value is
  // dropped, and the caller's Content-Type gives way to the multipart one.
  const auto built = Request("http://example.com/upload")
                         .Method("POST")
                         .Set("content-type", "text/plain")
                         .Field("platform", "android")
                         .Body("ignored")
                         .File("file", {.Name = "my\\\"api\".yaml", .Content = stream, .Type = ""})
                         .File("extra", {.Name = "notes.txt",
                                         .Content = std::make_shared<std::istringstream>("n"),
                                         .Type = "text/plain"})
                         .File("empty", {.Name = "e", .Content = nullptr, .Type = ""})
                         .Build();
  ASSERT_TRUE(built) << built.error().message;
  // Build closes a file stream it has read, even one that others still hold, so the same stream
  // cannot serve a second Build.
  EXPECT_FALSE(stream->is_open());

  const std::string contentType = HeaderValue(*built, "Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(contentType.starts_with(prefix)) << contentType;
  // The boundary is not known beforehand, so it is taken from the header and used to assemble the
  // expected body.
  const std::string boundary = contentType.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  EXPECT_EQ(built->headers.size(), 1u);

  // In the file name each backslash and each quote gains a backslash of its own. An empty Type
  // becomes application/octet-stream, and null Content gives a part with no bytes rather than an
  // error. The last boundary ends in "--".
  const std::string want =
      "--" + boundary +
      "\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"my\\\\\\\"api\\\".yaml\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "openapi: 3.0.0\n\r\n"
      "--" +
      boundary +
      "\r\n"
      "Content-Disposition: form-data; name=\"extra\"; filename=\"notes.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "n\r\n"
      "--" +
      boundary +
      "\r\n"
      "Content-Disposition: form-data; name=\"empty\"; filename=\"e\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "\r\n"
      "--" +
      boundary +
      "\r\n"
      "Content-Disposition: form-data; name=\"platform\"\r\n"
      "\r\n"
      "android\r\n"
      "--" +
      boundary + "--\r\n";
  EXPECT_EQ(built->body.value_or("<none>"), want);
}

TEST(RequestTest, FormFieldsAreUrlEncodedInTheOrderAdded) {
  // Form fields outrank the JSON value given to Body, and their media type replaces the one the
  // caller set.
  const auto built = Request("http://example.com/oauth/token")
                         .Method("POST")
                         .Set("Content-Type", "application/json")
                         .Field("refresh_token", "a+b/c=")
                         .Field("grant_type", "refresh_token")
                         .Field("scope", "")
                         .Body(Job{"ignored", 1})
                         .Build();
  ASSERT_TRUE(built) << built.error().message;
  // Unlike query parameters, fields are not sorted. The empty scope is still sent, as "scope=".
  EXPECT_EQ(built->body.value_or("<none>"),
            "refresh_token=a%2Bb%2Fc%3D&grant_type=refresh_token&scope=");
  EXPECT_EQ(HeaderValue(*built, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(built->headers.size(), 1u);
}

TEST(RequestTest, TheBodyValueIsSentAsBytesStreamOrJson) {
  // The length is needed because the text starts with a zero byte, at which the plain constructor
  // would stop: two control bytes and nine characters make 11.
  const std::string bytes("\x00\x01{not json", 11);
  auto raw = Request("http://example.com/").Body(bytes).Build();
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(raw->body.value_or("<none>"), bytes);

  auto streamed =
      Request("http://example.com/").Body(std::make_shared<std::istringstream>("streamed")).Build();
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(streamed->body.value_or("<none>"), "streamed");

  auto record = Request("http://example.com/").Body(Job{"a<b", 0.5}).Build();
  ASSERT_TRUE(record) << record.error().message;
  // The "<" is written as a Unicode escape, which a JSON reader turns back into the same
  // character.
  EXPECT_EQ(record->body.value_or("<none>"), R"({"name":"a\u003cb","progress":0.5})");
  // A JSON body names no media type of its own; the client supplies it.
  EXPECT_TRUE(record->headers.empty());

  auto list = Request("http://example.com/").Body(std::vector<std::string>{"x"}).Build();
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->body.value_or("<none>"), R"(["x"])");
}

TEST(RequestTest, AValueWithoutJsonFormFailsTheBuild) {
  for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    const auto built = Request("http://example.com/").Body(Job{"x", value}).Build();
    ASSERT_FALSE(built);
    EXPECT_THAT(built.error().message, HasSubstr("Invalid JSON request: "));
    // The text may say what went wrong but must not repeat the values of the request.
    EXPECT_THAT(built.error().message, Not(HasSubstr("\"x\"")));
  }
}

TEST(RequestTest, AFailingStreamFailsTheBuild) {
  auto broken = std::make_shared<std::istringstream>("data");
  // With badbit set, reading fails at once although the buffer holds data, so the build must not
  // go on with an empty body.
  broken->setstate(std::ios::badbit);
  const auto body = Request("http://example.com/").Body(broken).Build();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "Error reading request body");

  auto file = std::make_shared<std::istringstream>("data");
  file->setstate(std::ios::badbit);
  const auto upload = Request("http://example.com/")
                          .File("f", {.Name = "a.yaml", .Content = file, .Type = ""})
                          .Build();
  ASSERT_FALSE(upload);
  // The error names the file, "a.yaml", and not the form field "f".
  EXPECT_EQ(upload.error().message, "Error reading file \"a.yaml\"");
}

}  // namespace
}  // namespace oxtel::host::rest

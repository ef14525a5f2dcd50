/*
 * Checks how a specification is fetched from a local server and how its kind is told. isJSON and
 * isYaml are tested on bare text first; then getSpecFromLocalhost is run against a loopback server
 * through a real curl transport. The routes are built so that body, address and status disagree,
 * which shows which of them decides. Refusals are compared by their full message.
 */
#include "plugin/openapi/local_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/curl_transport.h"
#include "plugin/i18n/i18n.h"
#include "support/english_messages.h"
#include "support/http_server.h"

namespace oxtel::plugin::openapi {
namespace {

using host::terminal::InitColorSupport;

struct Case {
  std::string text;
  bool expected;
};

using MessageTest = testing::EnglishMessagesTest;
using testing::ColorEnv;

TEST(DocumentKindTest, JsonIsOneWholeValue) {
  // Trailing text or a second value makes the input invalid, while any single value will do, not
  // just an object. The last row nests 100000 lists, so the check must cope with deep nesting
  // without exhausting the stack.
  const Case cases[] = {
      {R"({"openapi": "3.0.0"})", true},
      {"  [1, 2]\n", true},
      {R"("text")", true},
      {R"({"a": 1} x)", false},
      {R"({"a": 1}{})", false},
      {R"({"a": )", false},
      {"openapi: 3.0.0", false},
      {"", false},
      {std::string(100000, '[') + std::string(100000, ']'), true},
  };
  // Cut to 40 characters because the nested row alone is 200000 long.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(isJSON(text), expected) << text.substr(0, 40);
  }
}

TEST(DocumentKindTest, YamlIsAWholeStreamThatParses) {
  // Plain words and empty text parse as YAML, so true says nothing about the text being a
  // specification. An error in a later document of the stream spoils the whole of it.
  const Case cases[] = {
      {"openapi: 3.0.0\ninfo:\n  title: Pets\n", true},
      {R"({"openapi": "3.0.0"})", true},
      {"just some words", true},
      {"", true},
      {"a: &x 1\nb: *x\n", true},
      {"a: 1\n---\nb: [2\n", false},
      {"a: b: c", false},
      {"a:\n\tb: c", false},
      {"a: *missing", false},
      {"a: &x 1\n---\nb: *x\n", false},  // anchors do not reach the next document
      {"a: \xc3\x28", false},            // invalid UTF-8
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(isYaml(text), expected) << text;
  }
}

class LocalSpecTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    auto& http = server.server();
    // An Authorization header would empty the body, and the comparison of the fetched document
    // would then fail.
    http.Get("/openapi.yaml", [](const httplib::Request& request, httplib::Response& response) {
      // The fetch is anonymous.
      response.set_content(request.has_header("Authorization") ? "" : R"({"openapi": "3.0.0"})",
                           "text/plain");
    });
    // The address gives no hint here, so the kind has to come from the body.
    http.Get("/spec", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("openapi: 3.0.0\ninfo:\n  title: Pets\n", "text/plain");
    });
    http.Get("/docs/spec.json", [](const httplib::Request&, httplib::Response& response) {
      // These words also parse as YAML, so the JSON kind expected for them can come only from the
      // address, which has to be considered before the YAML check.
      response.set_content("not json at all", "text/plain");
    });
    // The body is valid JSON and the address ends in .json, leaving the status as the one reason
    // to refuse it.
    http.Get("/missing.json", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content(R"({"error": "not found"})", "application/json");
    });
    http.Get("/failing.yaml", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content("<html>Internal Server Error</html>", "text/html");
    });
    // Neither JSON nor YAML. It is accepted as YAML when the address carries ".yml" and refused
    // when it does not.
    http.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("a: b: c", "text/plain");
    });
    // Started after the routes are in place, so no request can arrive before its handler.
    server.Start();
    transport = host::http::NewCurlTransport(util::Environment());
  }

  testing::LoopbackServer server;
  std::shared_ptr<host::http::Transport> transport;
};

TEST_F(LocalSpecTest, BodyIsTheDocumentWithItsKind) {
  const struct {
    std::string path;
    std::string document;
    // Taken from the function's result, not from the server's header, which is text/plain for
    // these routes.
    std::string_view contentType;
  } cases[] = {
      {"/openapi.yaml", R"({"openapi": "3.0.0"})", kJsonContentType},
      {"/spec", "openapi: 3.0.0\ninfo:\n  title: Pets\n", kYamlContentType},
      {"/docs/spec.json", "not json at all", kJsonContentType},
      {"/broken?format=.yml", "a: b: c", kYamlContentType},  // the query counts
  };
  // The first row shows the body outranking the address: JSON served under a .yaml path is still
  // reported as JSON.
  for (const auto& [path, document, contentType] : cases) {
    const auto spec = getSpecFromLocalhost(server.Url(path), *transport);
    ASSERT_TRUE(spec.has_value()) << path << ": " << spec.error().message;
    EXPECT_EQ(spec->document, document) << path;
    EXPECT_EQ(spec->contentType, contentType) << path;
  }
}

TEST_F(LocalSpecTest, BodyOfNeitherKindIsRefused) {
  const auto spec = getSpecFromLocalhost(server.Url("/broken"), *transport);
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error().message, "Unable to determine type of Swagger");
}

// An error page is no document, even when it parses as one.
TEST_F(LocalSpecTest, AnswerOutside2xxIsRefusedWithTheUrlAndTheStatus) {
  for (const auto& [path, status] : {std::pair{"/missing.json", "404"}, {"/failing.yaml", "500"}}) {
    const auto spec = getSpecFromLocalhost(server.Url(path), *transport);
    ASSERT_FALSE(spec.has_value()) << path;
    EXPECT_EQ(spec.error().message, "Unable to retrieve the Swagger definition from URL '" +
                                        server.Url(path) + "':\nthe server answered with status " +
                                        status);
  }
}

TEST_F(LocalSpecTest, FailedRequestNamesTheUrlAndTheCause) {
  // Colours are forced on because the expected message contains the escape codes around the
  // address and the cause.
  InitColorSupport(ColorEnv("true"));
  std::string url;
  {
    // Lives only for this block: it supplies a well-formed loopback address, and once it is gone
    // the request is expected to fail.
    testing::LoopbackServer closed;
    closed.Start();
    url = closed.Url("/openapi.json");
  }
  // The same request is sent directly to learn the transport's own wording, so the test does not
  // depend on the text of a curl error.
  const auto cause = transport->Send(host::http::Request{.url = url});
  ASSERT_FALSE(cause.has_value());

  const auto spec = getSpecFromLocalhost(url, *transport);
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error().message, "Unable to retrieve the Swagger definition from URL '\x1b[1;34m" +
                                      url + "\x1b[0m':\n\x1b[0;37m" + cause.error().message +
                                      "\x1b[0m");
}

}  // namespace
}  // namespace oxtel::plugin::openapi

#include "plugin/commands/utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugin/i18n/i18n.h"
#include "sdk/cirrova/configuration/core_config/config_repository.h"
#include "sdk/cirrova/terminal/color.h"
#include "sdk/common/http/curl_transport.h"
#include "settings.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::commands {
namespace {

using sdk::terminal::InitColorSupport;

struct Case {
  std::string text;
  bool expected;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

util::Environment colorEnv(const char* value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

// Error texts pass through the English catalogue. The colour decision and
// `T` are process-wide: tests put both back.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::T.Set(*i18n::initWithLocale("en_US")); }
  void TearDown() override {
    InitColorSupport(colorEnv("false"));
    i18n::T.Set({});
  }
};

TEST(UrlCheckTest, AcceptsUrlShapedTextOnly) {
  // 2082 characters in all, 2 bytes each in the padding: the limit counts
  // characters.
  const std::string prefix = "https://example.com/";
  const std::string longest = prefix + repeat("\xC3\xA9", 2082 - prefix.size());
  const Case cases[] = {
      {"http://1.2.3.4/openapi.json", true},
      {"http://0.1.2.3/openapi.json", false},
      {"http://223.255.255.255", true},
      {"http://224.1.1.1", false},
      {"http://1.2.3.256", false},
      {"http://1.2.3", false},
      {"1.2.3.4", true},
      {"http://[::1]:8080/openapi.json", true},
      {"http://[2001:db8::7]/spec", true},
      {"http://[zz::1]/spec", false},
      {"http://[::1/spec", false},
      {"https://bücher.example/openapi.yaml", true},
      {"http://例え.テスト/spec", true},
      {"https://user:secret@example.com:8443/v2/api-docs?x=1#top", true},
      {"ws://stream.example:8080", true},
      {"gopher://example.com", false},
      {"http://example.com:123456", false},
      {"http://.example.com", false},
      {"http://example.com/%zz", false},
      {"http://-bad.example", false},
      {"petstore.yaml", true},
      {"petstore.yml", true},
      {"specs/api.yaml", true},
      {"myapp", false},
      {"my-app", false},
      {"my.app", true},
      {"./petstore.yaml", false},
      {".\\petstore.yaml", false},
      {"specs\\api.yaml", false},
      {"C:\\specs\\api.json", false},
      {"/home/dev/api.yaml", false},
      {"http://exa mple.com", false},
      {"http://example.com/a b", false},
      {"http://example.com/a\xE3\x80\x80"
       "b",
       false},  // ideographic space
      {"", false},
      {"a.b", false},
      {"a.bc", true},
      {longest, true},
      {longest + "x", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(IsURL(text), expected) << text;
  }
}

TEST(FilePathCheckTest, AcceptsAbsoluteWindowsAndSlashPaths) {
  const Case cases[] = {
      {"C:\\specs\\api.json", true},
      {"c:\\", true},
      {"D:\\my specs\\api v2.yaml\\", true},
      {"C:\\a\\\\b", false},
      {"C:\\a|b", false},
      {"C:\\a\nb", false},
      {"C:/specs/api.json", false},
      {"C:\\" + std::string(32767, 'a'), true},
      {"C:\\" + std::string(32768, 'a'), false},
      {"/home/dev/api.yaml", true},
      {"/home/dev/", true},
      {"/srv/my_file-v2.yaml", true},
      {"/srv/a-b_c.yaml", false},
      {"/home/josé/api.yaml", true},
      {"/my specs/api.yaml", false},
      {"/", false},
      {"specs/api.yaml", false},
      {"./api.yaml", false},
      {"specs\\api.yaml", false},
      {"petstore.yaml", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(IsFilePath(text), expected) << text.substr(0, 40);
  }
}

TEST(IsLocalHostTest, LooksForMarkersAnywhere) {
  const Case cases[] = {
      {"http://127.0.0.1:8080/openapi.json", true},
      {"http://localhost:3000", true},
      {"http://[::1]:8080/spec", true},
      {"http://0.0.0.0/spec", true},
      {"https://api.example.com/localhost/spec.json", true},
      {"https://example.com/openapi.json", false},
      {"http://LOCALHOST:3000", false},
      {"http://127.0.0.2/spec", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(isLocalHost(text), expected) << text;
  }
}

TEST(LocationTest, NameComesFromTheLastPartUpToTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"./specs/petstore.yaml", "petstore"},
      {"C:\\specs\\orders.json", "orders"},
      {"https://example.com/v2/swagger.json", "swagger"},
      {"a.json.yaml", "a.json"},
      {"specs/api.yml", "api"},
      {"a/b\\c.yaml", "b\\c"},  // the last "/" wins over a later backslash
      {"myapp", "myapp"},
      {"https://example.com/v2/api-docs", "https://example.com/v2/api-docs"},
      {"petstore.YAML", "petstore.YAML"},
      {"specs.json/openapi", "openapi"},
      {"C:\\specs.yaml\\openapi", "openapi"},
  };
  for (const auto& [location, name] : cases) {
    EXPECT_EQ(convertLocationToName(location), name) << location;
  }
}

TEST(LocationTest, CleanPrefixesSlashlessYamlAndJsonNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"petstore.yaml", ".\\petstore.yaml"},
      {"api.json", ".\\api.json"},
      {"C:\\specs\\api.json", ".\\C:\\specs\\api.json"},
      {"./petstore.yaml", "./petstore.yaml"},
      {"C:/specs/api.json", "C:/specs/api.json"},
      {"petstore.yml", "petstore.yml"},
      {"myapp", "myapp"},
  };
  for (const auto& [location, cleaned] : cases) {
    EXPECT_EQ(cleanLocation(location), cleaned) << location;
  }
}

TEST(EndpointTest, FirstApiIsReplacedByTheServiceLabels) {
  const std::string proxy = settings::kControlProxyLabel;
  const std::string sdkgen = settings::kSdkGenLabel;
  EXPECT_EQ(getCloudFoundryAPIEndpoint("https://api.ng.example.com"),
            "https://" + proxy + ".ng.example.com");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://api.ng.example.com"),
            "https://" + sdkgen + ".ng.example.com");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://api.api.example"),
            "https://" + sdkgen + ".api.example");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://cloud.example.com"), "https://cloud.example.com");
  EXPECT_EQ(getSDKGenServiceAPIEndpoint("https://API.example.com"), "https://API.example.com");

  EXPECT_EQ(formatBearerTokenForSDKGen("bearer abc.def"), "Bearer abc.def");
  EXPECT_EQ(formatBearerTokenForSDKGen("Bearer abc.def"), "Bearer abc.def");
  EXPECT_EQ(formatBearerTokenForSDKGen("bearer bearer"), "Bearer bearer");
  EXPECT_EQ(formatBearerTokenForSDKGen("abc.def"), "abc.def");
}

TEST(DocumentKindTest, JsonIsOneWholeValue) {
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
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(isJSON(text), expected) << text.substr(0, 40);
  }
}

TEST(DocumentKindTest, YamlIsAWholeStreamThatParses) {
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
    http.Get("/openapi.yaml", [](const httplib::Request& request, httplib::Response& response) {
      // The fetch is anonymous.
      response.set_content(request.has_header("Authorization") ? "" : R"({"openapi": "3.0.0"})",
                           "text/plain");
    });
    http.Get("/spec", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("openapi: 3.0.0\ninfo:\n  title: Pets\n", "text/plain");
    });
    http.Get("/docs/spec.json", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("not json at all", "text/plain");
    });
    http.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content(R"({"error": "not found"})", "application/json");
    });
    http.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("a: b: c", "text/plain");
    });
    server.Start();
    transport = sdk::http::NewCurlTransport(util::Environment());
  }

  testing::LoopbackServer server;
  std::shared_ptr<sdk::http::Transport> transport;
};

TEST_F(LocalSpecTest, BodyIsTheDocumentWithItsKind) {
  const struct {
    std::string path;
    std::string document;
    std::string_view contentType;
  } cases[] = {
      {"/openapi.yaml", R"({"openapi": "3.0.0"})", kJsonContentType},
      {"/spec", "openapi: 3.0.0\ninfo:\n  title: Pets\n", kYamlContentType},
      {"/docs/spec.json", "not json at all", kJsonContentType},
      {"/missing", R"({"error": "not found"})", kJsonContentType},
      {"/broken?format=.yml", "a: b: c", kYamlContentType},  // the query counts
  };
  for (const auto& [path, document, contentType] : cases) {
    const auto spec = getSpecFromLocalhost(server.Url(path), *transport);
    ASSERT_TRUE(spec.has_value()) << path << ": " << spec.error();
    EXPECT_EQ(spec->document, document) << path;
    EXPECT_EQ(spec->contentType, contentType) << path;
  }
}

TEST_F(LocalSpecTest, BodyOfNeitherKindIsRefused) {
  const auto spec = getSpecFromLocalhost(server.Url("/broken"), *transport);
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error(), "Unable to determine type of Swagger");
}

TEST_F(LocalSpecTest, FailedRequestNamesTheUrlAndTheCause) {
  InitColorSupport(colorEnv("true"));
  std::string url;
  {
    testing::LoopbackServer closed;
    closed.Start();
    url = closed.Url("/openapi.json");
  }
  const auto cause = transport->Send(sdk::http::Request{.url = url});
  ASSERT_FALSE(cause.has_value());

  const auto spec = getSpecFromLocalhost(url, *transport);
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error(), "Unable to retrieve the Swagger definition from URL '\x1b[1;34m" + url +
                              "\x1b[0m':\n\x1b[0;37m" + cause.error() + "\x1b[0m");
}

class LoginGuardTest : public MessageTest {
 protected:
  std::unique_ptr<sdk::plugin::PluginContext> Context(const std::string& token) {
    env.Set("CIRROVA_HOME", dir.Join("host"));
    env.Set("CF_HOME", dir.Join("cf"));
    testing::WriteFile(dir.path() / "cf/.cf/config.json",
                       R"({"ConfigVersion": 3, "AccessToken": ")" + token + R"("})");
    auto config = sdk::configuration::core_config::NewCoreConfig(
        env, [](const std::string& message) { FAIL() << message; });
    return sdk::plugin::NewPluginContext("Oxtel-sdk-gen", config, env);
  }

  testing::TempDir dir;
  util::Environment env;
};

TEST_F(LoginGuardTest, PassesWithATokenAndNamesTheLoginCommandWithout) {
  EXPECT_TRUE(failIfUserisNotLoggedIn(*Context("bearer abc")).has_value());

  InitColorSupport(colorEnv("true"));
  const auto status = failIfUserisNotLoggedIn(*Context(""));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Not logged in. Use '\x1b[1;33mcirrova login\x1b[0m' to log in.");
}

}  // namespace
}  // namespace oxtel::plugin::commands

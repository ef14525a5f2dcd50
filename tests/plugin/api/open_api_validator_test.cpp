/*
 * Drives the validator client against scripted loopback HTTP servers and checks both what it sends
 * and what it makes of the answer. A test queues an answer, calls one of the client's entry
 * points, then inspects the recorded requests or the returned outcome, which carries a success
 * flag, an error text and whether the service gave a verdict. The fixture resets the process-wide
 * translator and colour switch around each test, since both change the error texts. The last tests
 * call the message builder and the JSON formatter directly, without a server.
 */
#include "plugin/api/open_api_validator.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/curl_transport.h"
#include "plugin/i18n/i18n.h"
#include "plugin/models/sdk_generator.h"
#include "support/fake_services.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/json_decode.h"
#include "util/strings.h"

namespace oxtel::plugin::api {
namespace {

using testing::FakeService;
using testing::JsonAnswer;

constexpr std::string_view kValidate = "/sdkgen/api/validate";
constexpr std::string_view kUpload = "/sdkgen/api/validate/upload";
constexpr std::string_view kRaw = "/sdkgen/api/validate/raw";
const std::string kToken = "Bearer test-token-1";
// Nothing listens on port 1 of the loopback address.
const std::string kClosedURL = "http://127.0.0.1:1";

// Tests pass "true" or "false" to switch colour; InitColorSupport has to run again for a new value
// to take effect.
util::Environment colorEnv(const char* value) {
  util::Environment env;
  env.Set("CIRROVA_COLOR", value);
  return env;
}

// The decoding error the client reports for `body`.
std::string decodeError(std::string_view body) {
  // Use this just for bodies that fail to decode, because error() is read without checking the
  // result. Decoding into the verdict type matters: the text has to match the one the client gets
  // from that same type.
  models::OpenAPIValidatorResponse response;
  return json::DecodeJson(body, response).error().message;
}

class OpenAPIValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::T.Set(*i18n::initWithLocale("en_US"));
    host::terminal::InitColorSupport(colorEnv("false"));
  }
  // Some tests install their own translator or turn colour on, so both are put back here and
  // nothing leaks into the next test.
  void TearDown() override {
    i18n::T.Set({});
    host::terminal::InitColorSupport(colorEnv("false"));
  }

  // An empty apiURL selects service_. Clients made here share one transport, whatever their base
  // URL.
  std::shared_ptr<OpenAPIValidator> validator(std::string apiURL = "") {
    return NewOpenAPIValidator(apiURL.empty() ? service_.Url() : apiURL, transport_);
  }
  // The outcome of a URL validation against one scripted answer. Each call
  // gets a base path of its own, so that its answer is the only one queued.
  ValidationOutcome validateAgainst(int status, std::string body) {
    // The counter is raised before use, so the first call posts to /call1/sdkgen/api/validate and
    // the second to /call2/sdkgen/api/validate.
    const std::string base = "/call" + std::to_string(++calls_);
    service_.Answer("POST", base + std::string(kValidate), status, std::move(body));
    return validator(service_.Url(base))
        ->ValidateOpenAPIDefinitionFromURL("https://docs.example/api.json", kToken);
  }

  // Servers first: the transport keeps connections open and must go first.
  FakeService service_;
  // A second loopback address gives the document server a host of its own, distinct from the
  // validation service.
  FakeService docs_{"127.0.0.2"};
  std::shared_ptr<host::http::Transport> transport_ = host::http::NewCurlTransport({});
  int calls_ = 0;
};

TEST_F(OpenAPIValidatorTest, UrlFormSendsTheWholeUrlAsOneQueryValue) {
  service_.Answer("POST", kValidate, JsonAnswer(R"({"status":"PASS","details":
      {"errors":[],"warnings":[{"message":"no servers"}]}})"));
  // The address has its own query and a blank. Left bare, its & would end the value at a=1 and
  // turn b into a second parameter; encoded, & becomes %26 and the blank becomes +.
  const std::string url = "https://docs.example/v1/api?a=1&b=x y";
  ASSERT_TRUE(validator()->ValidateOpenAPIDefinitionFromURL(url, kToken));

  const auto requests = service_.RequestsTo("POST", kValidate);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.raw_query, "url=https%3A%2F%2Fdocs.example%2Fv1%2Fapi%3Fa%3D1%26b%3Dx+y");
  EXPECT_EQ(request.query.count("url"), 1u);
  EXPECT_EQ(request.Query("url"), url);
  EXPECT_TRUE(request.Header("Authorization") == kToken);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, "");
}

TEST_F(OpenAPIValidatorTest, TextFormUploadsLikeTheFileWithoutReadingIt) {
  service_.Answer("POST", kUpload, JsonAnswer(R"({"status":"FAIL"})"));
  // No such file exists, so a client that opened the path would fail before sending. The path
  // serves just as the upload's file name, with backslashes and quotes escaped as in the file
  // form.
  const std::string path = "specs\\no such \"file\".yaml";
  const auto status =
      validator()->ValidateOpenAPIDefinitionText(path, R"({"openapi":"3.0.0"})", kToken);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Status: FAIL")) << status.error();

  const auto requests = service_.RequestsTo("POST", kUpload);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].Header("Authorization") == kToken);
  ASSERT_EQ(requests[0].parts.size(), 1u);
  EXPECT_EQ(requests[0].parts[0].name, "file");
  EXPECT_EQ(requests[0].parts[0].filename, "specs\\\\no such \\\"file\\\".yaml");
  EXPECT_EQ(requests[0].parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(requests[0].parts[0].content, R"({"openapi":"3.0.0"})");
}

// A pipe or a device is never opened: a FIFO would block the run and
// /dev/zero never end.
TEST_F(OpenAPIValidatorTest, OnlyRegularFilesAreUploaded) {
  testing::TempDir dir;
  const std::string fifo = dir.Join("spec.json");
  if (!testing::MakeFifo(fifo)) GTEST_SKIP() << "this system has no FIFOs";
  const std::string zero = dir.Join("zero.json");
  // The link has an ordinary name but leads to a device, so the check has to look at the link's
  // target and not at the link itself.
  std::filesystem::create_symlink("/dev/zero", zero);
  // The four paths are a device, a pipe, a link to a device and a directory. No answer is queued,
  // since each must be refused before a request is made.
  for (const std::string& path : {std::string("/dev/null"), fifo, zero, dir.path().string()}) {
    const auto status = validator()->ValidateOpenAPIDefinitonFromFile(path, kToken);
    ASSERT_FALSE(status) << path;
    EXPECT_EQ(status.error(), "Unable to retrieve the OpenAPI definition from local file '" + path +
                                  "':\nit is not a regular file");
  }
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(OpenAPIValidatorTest, LocalHostFormSendsTheTextWithItsContentType) {
  service_.Answer("POST", kRaw, JsonAnswer(R"({"status":"PASS"})"));
  // The line feeds and the & would change under form encoding, so comparing the body with this
  // text shows that it travels as it is.
  const std::string yaml = "openapi: 3.0.0\ninfo:\n  title: Pets & more\n";
  ASSERT_TRUE(validator()->ValidateOpenAPIDefinitionFromLocalHost(
      yaml, "text/x-yaml; charset=utf-8", kToken));

  const auto requests = service_.RequestsTo("POST", kRaw);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, yaml);
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
  EXPECT_TRUE(requests[0].Header("Authorization") == kToken);
  EXPECT_EQ(requests[0].raw_query, "");
}

// Only a PASS or FAIL answered with 200, or a 400 that is the parse-error
// record, is the service's verdict; every other answer is none.
TEST_F(OpenAPIValidatorTest, EachAnswerGetsItsMessageAndOnlyVerdictsCountAsOne) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    bool verdict;
  };
  // The first row gives keyword before path but expects path first: details are printed from the
  // decoded record, not copied from the body. A list that is absent prints null, while an empty
  // one prints []. Parse errors print as {code field message resource}. A 400 with neither message
  // nor errors still gets the parse-error text but is no verdict. With 500 and a numeric message
  // the brackets stay empty, because that body decodes as a verdict without error.
  const std::vector<Case> cases = {
      {200, R"({"status":"FAIL","details":{"errors":[{"keyword":"required","path":"/info"}],
          "warnings":[]}})",
       "Status: FAIL\nDetails:{\n    \"errors\": [\n        {\n            \"path\": \"/info\",\n"
       "            \"keyword\": \"required\"\n        }\n    ],\n    \"warnings\": []\n}",
       true},
      {200, "<html>busy</html>",
       "Status: \nDetails:{\n    \"errors\": null,\n    \"warnings\": null\n}", false},
      {200, R"({"status":"pass"})",
       "Status: pass\nDetails:{\n    \"errors\": null,\n    \"warnings\": null\n}", false},
      {200, R"({"status":"FAIL","details":"none"})",
       "Status: FAIL\nDetails:{\n    \"errors\": null,\n    \"warnings\": null\n}", false},
      {400,
       R"({"message":"bad spec","cfInstance":"i-1","errors":[{"code":"E1","field":"paths",
          "message":"missing","resource":"r"}]})",
       "There was an error parsing the OpenAPI:\nbad spec\nList of errors returned:\n"
       "[{E1 paths missing r}]",
       true},
      {400, R"({"message":"no list"})",
       "There was an error parsing the OpenAPI:\nno list\nList of errors returned:\n[]", true},
      {400, R"({"error":"Bad Request"})",
       "There was an error parsing the OpenAPI:\n\nList of errors returned:\n[]", false},
      {500, R"({"message":"boom"})", "boom", false},
      {503, R"({"message":"down for maintenance"})",
       "Unable to validate the OpenAPI:\nErrordown for maintenance", false},
      // The internal-error row lists what went wrong reading the answer as a
      // validation verdict, not as the record the status calls for.
      {400, "Bad Gateway", "An internal error has occurred:\n[" + decodeError("Bad Gateway") + "]",
       false},
      {500, R"({"message":42})", "An internal error has occurred:\n[]", false},
      {503, "", "An internal error has occurred:\n[" + decodeError("") + "]", false},
      {201, R"({"status":"PASS"})", "An unexpected error occurred.", false},
      {401, R"({"message":"expired"})", "An unexpected error occurred.", false},
      {404, "", "An unexpected error occurred.", false},
      {502, R"({"message":"gateway"})", "An unexpected error occurred.", false},
  };
  for (const Case& c : cases) {
    // The trace names the status and body of the row, since a failed check inside the loop would
    // otherwise not tell which one it was.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const auto status = validateAgainst(c.status, c.body);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.message);
    EXPECT_EQ(status.IsVerdict(), c.verdict);
  }
  const auto passed = validateAgainst(200, R"({"status":"PASS"})");
  EXPECT_TRUE(passed);
  EXPECT_TRUE(passed.IsVerdict());
  EXPECT_EQ(passed.error(), "");
}

TEST_F(OpenAPIValidatorTest, PassWithoutStatus200IsNotValid) {
  // The status word alone decides: listed errors do not turn a PASS into a failure. The next two
  // lines show that the word is case-sensitive and counts just with HTTP 200.
  EXPECT_TRUE(validateAgainst(200, R"({"status":"PASS","details":{"errors":[{"path":"x"}]}})"));
  EXPECT_FALSE(validateAgainst(200, R"({"status":"pass"})"));
  EXPECT_FALSE(validateAgainst(500, R"({"status":"PASS","message":""})"));
}

TEST_F(OpenAPIValidatorTest, OnlyTheCatchAllMessageEscapesTranslation) {
  // This translator wraps what passes through it in angle brackets, so a text without them was
  // never translated. The 500 case shows that the server's own message is handed to the translator
  // as an id.
  i18n::T.Set([](std::string_view id, const i18n::TemplateData* data) {
    return "<" + i18n::FillPlaceholders(id, data) + ">";
  });
  EXPECT_EQ(validateAgainst(404, "").error(), "An unexpected error occurred.");
  EXPECT_EQ(validateAgainst(500, R"({"message":"boom"})").error(), "<boom>");
}

TEST_F(OpenAPIValidatorTest, ColoursTheVerdictAndTheService_sMessages) {
  host::terminal::InitColorSupport(colorEnv("true"));
  // The status word is bold blue and the details are bold red. An empty details object still
  // prints both lists, as null.
  EXPECT_EQ(validateAgainst(200, R"({"status":"FAIL","details":{}})").error(),
            "Status: \x1b[1;34mFAIL\x1b[0m\nDetails:\x1b[1;31m{\n    \"errors\": null,\n"
            "    \"warnings\": null\n}\x1b[0m");
  // Colour covers the message but not the list. The three blanks after E separate the three empty
  // fields that follow the code.
  EXPECT_EQ(validateAgainst(400, R"({"message":"bad","errors":[{"code":"E"}]})").error(),
            "There was an error parsing the OpenAPI:\n\x1b[1;31mbad\x1b[0m\n"
            "List of errors returned:\n[{E   }]");
  // A readable 500 message stays uncoloured even with colour on.
  EXPECT_EQ(validateAgainst(500, R"({"message":"boom"})").error(), "boom");
  EXPECT_EQ(validateAgainst(503, R"({"message":"down"})").error(),
            "Unable to validate the OpenAPI:\nError\x1b[1;31mdown\x1b[0m");
  // An array is valid JSON but not the object expected here, so the result is the internal-error
  // text with the decoding error in white.
  EXPECT_EQ(validateAgainst(500, "[]").error(),
            "An internal error has occurred:\n\x1b[0;37m[" + decodeError("[]") + "]\x1b[0m");
}

TEST_F(OpenAPIValidatorTest, NoAnswerGivesTheTransportErrorInRed) {
  host::terminal::InitColorSupport(colorEnv("true"));
  const auto status =
      validator(kClosedURL)
          ->ValidateOpenAPIDefinitionFromURL("https://docs.example/api.json", kToken);
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.IsVerdict());
  // The text between the brackets comes from the transport, so the test pins just the fixed start
  // and end, then looks inside for the address called and for the absence of the token.
  const std::string prefix = "An unexpected error occurred.\nError: \x1b[0;31m[";
  EXPECT_TRUE(status.error().starts_with(prefix)) << status.error();
  EXPECT_TRUE(status.error().ends_with("]\x1b[0m")) << status.error();
  EXPECT_NE(status.error().find("127.0.0.1:1/sdkgen/api/validate"), std::string::npos);
  EXPECT_EQ(status.error().find("test-token"), std::string::npos);
}

TEST_F(OpenAPIValidatorTest, NoAnswerToAnUploadIsNoVerdictWithTheTransportError) {
  testing::TempDir dir;
  const std::string path = dir.path().string() + "/api.json";
  testing::WriteFile(path, "{}");
  // The file exists and is readable, so both upload forms get as far as the connection, and the
  // failure is the transport's. Colour is off here, hence the bare brackets.
  for (const auto& status :
       {validator(kClosedURL)->ValidateOpenAPIDefinitonFromFile(path, kToken),
        validator(kClosedURL)->ValidateOpenAPIDefinitionText(path, "{}", kToken)}) {
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.IsVerdict());
    EXPECT_TRUE(status.error().starts_with("An unexpected error occurred.\nError: ["))
        << status.error();
    EXPECT_TRUE(status.error().ends_with("]")) << status.error();
    EXPECT_NE(status.error().find("127.0.0.1:1/sdkgen/api/validate/upload"), std::string::npos);
  }
}

TEST_F(OpenAPIValidatorTest, UnreadableFileFailsBeforeAnyRequest) {
  testing::TempDir dir;
  // The specs directory is missing too. The expected text names the path twice: once in the
  // client's sentence and once in the reason for the failed open.
  const std::string missing = dir.path().string() + "/specs/missing.yaml";
  const auto status = validator()->ValidateOpenAPIDefinitonFromFile(missing, kToken);
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.IsVerdict());
  EXPECT_EQ(status.error(), "Unable to retrieve the OpenAPI definition from local file '" +
                                missing + "':\nopen " + missing + ": no such file or directory");
  EXPECT_EQ(service_.RequestCount(), 0u);
}

TEST_F(OpenAPIValidatorTest, ExistsAndValidateFetchesTheDocumentWithoutTheToken) {
  docs_.Answer("GET", "/api.json", 200, "{}");
  docs_.Answer("GET", "/gone.json", 404, "");
  service_.Answer("POST", kValidate, JsonAnswer(R"({"status":"PASS"})"));
  auto client = validator();

  EXPECT_TRUE(client->ValidateOpenAPIExistsAndValidate(docs_.Url("/api.json"), kToken));
  const auto fetched = docs_.RequestsTo("GET", "/api.json");
  ASSERT_EQ(fetched.size(), 1u);
  // The token belongs to the validation service; the document's host must not receive it.
  EXPECT_FALSE(fetched[0].HasHeader("Authorization"));
  ASSERT_EQ(service_.RequestCount(), 1u);
  EXPECT_EQ(service_.Requests()[0].Query("url"), docs_.Url("/api.json"));

  // A 404 and a refused connection both end the call before validation, which is why the service's
  // request count stays at 1 from the earlier success.
  EXPECT_FALSE(client->ValidateOpenAPIExistsAndValidate(docs_.Url("/gone.json"), kToken));
  EXPECT_FALSE(client->ValidateOpenAPIExistsAndValidate(kClosedURL + "/api.json", kToken));
  EXPECT_EQ(service_.RequestCount(), 1u);

  // The separate base path keeps this FAIL apart from the PASS queued above: a document that can
  // be fetched still fails when the service rejects it.
  service_.Answer("POST", "/failing" + std::string(kValidate), JsonAnswer(R"({"status":"FAIL"})"));
  EXPECT_FALSE(validator(service_.Url("/failing"))
                   ->ValidateOpenAPIExistsAndValidate(docs_.Url("/api.json"), kToken));
}

// A server's words reach the terminal without the control characters that
// could retitle it, clear it or forge a line; line feeds and tabs stay.
TEST_F(OpenAPIValidatorTest, ServerTextsLoseTheirControlCharacters) {
  // ESC, BEL, CR and DEL as a JSON text carries them, and as printed.
  const std::string hostile = R"(\u001b]0;owned\u0007 a\rb\u007f\tc\nd)";
  // ESC, BEL, CR and DEL each become one U+FFFD, so the reader sees that something stood there;
  // the tab and the line feed pass through.
  const std::string shown = "\uFFFD]0;owned\uFFFD a\uFFFDb\uFFFD\tc\nd";
  struct Case {
    long status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {200, R"({"status": ")" + hostile + R"(", "details": {}})",
       "Status: " + shown + "\nDetails:{\n    \"errors\": null,\n    \"warnings\": null\n}"},
      {200,
       R"({"status": "FAIL", "details": {"errors": [{"path": ")" + hostile +
           R"(", "keyword": "k"}]}})",
       "Status: FAIL\nDetails:{\n    \"errors\": [\n        {\n            \"path\": "
       "\"\\u001b]0;owned\\u0007 a\\rb\uFFFD\\tc\\nd\",\n            \"keyword\": \"k\"\n"
       "        }\n    ],\n    \"warnings\": null\n}"},
      {400, R"({"message": ")" + hostile + R"(", "errors": [{"message": ")" + hostile + R"("}]})",
       "There was an error parsing the OpenAPI:\n" + shown + "\nList of errors returned:\n[{  " +
           shown + " }]"},
      {500, R"({"message": ")" + hostile + R"("})", shown},
      {503, R"({"message": ")" + hostile + R"("})",
       "Unable to validate the OpenAPI:\nError" + shown},
  };
  for (const auto& c : cases) {
    // The message builder is called directly with status and body, so no server or transport takes
    // part.
    EXPECT_EQ(getErrorMessageFromValidateResponse(c.status, c.body, {}), c.expected) << c.body;
  }
}

TEST(PrintFormattedJSONTest, LaysOutByFourBlanksPerLevel) {
  EXPECT_EQ(printFormattedJSON(R"({"errors":null,"warnings":[]})"),
            "{\n    \"errors\": null,\n    \"warnings\": []\n}");
  // Blanks between tokens are laid out anew and leading ones dropped, but the blank after the last
  // bracket survives. Empty containers stay on one line, and 2.50 keeps its digits because numbers
  // are copied, not converted.
  EXPECT_EQ(printFormattedJSON(R"( [ {"a" : {}, "b":[1, 2.50, true]} , "x" ] )"),
            "[\n    {\n        \"a\": {},\n        \"b\": [\n            1,\n            2.50,\n"
            "            true\n        ]\n    },\n    \"x\"\n] ");
  // Texts keep their bytes and escapes, brackets and blanks included.
  EXPECT_EQ(printFormattedJSON(R"({"k":"a, [b]: {c} \"d\\\" e\u0026"})"),
            "{\n    \"k\": \"a, [b]: {c} \\\"d\\\\\\\" e\\u0026\"\n}");
  // A bare string is a complete JSON text and comes back unchanged.
  EXPECT_EQ(printFormattedJSON("\"text\""), "\"text\"");
}

TEST(PrintFormattedJSONTest, GivesNothingForWhatIsNotJson) {
  // The inputs cover empty and blank text, an unclosed object, a trailing comma, two values in a
  // row, a cut-off null and markup. The formatter reports all of them by returning an empty
  // string, so callers get no partial layout.
  for (const char* data : {"", "   ", "{", R"({"a":1,})", "{} {}", "nul", "<html>"}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(printFormattedJSON(data), "");
  }
}

}  // namespace
}  // namespace oxtel::plugin::api

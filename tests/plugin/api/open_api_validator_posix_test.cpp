// File names that only POSIX systems allow: backslashes, a colon and quotes
// are characters of the name, uploaded as typed.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/cirrova/terminal/color.h"
#include "host/common/http/curl_transport.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/i18n/i18n.h"
#include "support/fake_services.h"
#include "support/temp_dir.h"

namespace oxtel::plugin::api {
namespace {

using testing::FakeService;
using testing::JsonAnswer;

constexpr std::string_view kUpload = "/sdkgen/api/validate/upload";
const std::string kToken = "Bearer test-token-1";

class OpenAPIValidatorPosixTest : public ::testing::Test {
 protected:
  // The translator and the colour switch are process-wide, so both are set here before a client is
  // built; TearDown resets the translator.
  void SetUp() override {
    i18n::T.Set(*i18n::initWithLocale("en_US"));
    util::Environment env;
    env.Set("CIRROVA_COLOR", "false");
    host::terminal::InitColorSupport(env);
  }
  void TearDown() override { i18n::T.Set({}); }

  std::shared_ptr<OpenAPIValidator> validator() {
    return NewOpenAPIValidator(service_.Url(), transport_);
  }

  // Servers first: the transport keeps connections open and must go first.
  FakeService service_;
  std::shared_ptr<host::http::Transport> transport_ = host::http::NewCurlTransport({});
};

TEST_F(OpenAPIValidatorPosixTest, FileFormUploadsThePathAsTypedWithItsBackslashesEscaped) {
  testing::TempDir dir;
  // The temporary directory ends at the slash; everything after it, C:\specs\api "v2".yaml, is one
  // file name and needs no subdirectory.
  const std::string path = dir.path().string() + "/C:\\specs\\api \"v2\".yaml";
  // The length 17 counts 15 bytes of text and line feed plus NUL and 0xFF. Without it the string
  // would stop at the NUL, and the upload would no longer be checked for binary content.
  testing::WriteFile(path, std::string("openapi: 3.0.0\n\x00\xff", 17));
  service_.Answer("POST", kUpload, JsonAnswer(R"({"status":"PASS"})"));
  ASSERT_TRUE(validator()->ValidateOpenAPIDefinitonFromFile(path, kToken));

  const auto requests = service_.RequestsTo("POST", kUpload);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_TRUE(request.Header("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_TRUE(request.Header("Authorization") == kToken);
  ASSERT_EQ(request.parts.size(), 1u);
  EXPECT_EQ(request.parts[0].name, "file");
  // Once the C++ escapes are undone, a backslash arrives doubled and a quote arrives with a
  // backslash before it, so \api "v2" becomes \\api \"v2\". The directory part is expected
  // unchanged.
  EXPECT_EQ(request.parts[0].filename, dir.path().string() + "/C:\\\\specs\\\\api \\\"v2\\\".yaml");
  EXPECT_EQ(request.parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(request.parts[0].content, std::string("openapi: 3.0.0\n\x00\xff", 17));
}

}  // namespace
}  // namespace oxtel::plugin::api

// The location "-": a document piped into `validate` and `generate`, through
// the in-process program against a fake generator service on loopback.
#include "plugin/openapi/standard_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <new>
#include <sstream>
#include <streambuf>
#include <utility>

#include "plugin/i18n/i18n.h"
#include "support/allocation_limit.h"
#include "support/fake_services.h"
#include "support/program.h"
#include "support/session_fixture.h"
#include "support/split_document.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

namespace fs = std::filesystem;

// The service's answer for a document without findings, for which `validate` is expected to print
// its success line and OK and to end with status 0.
constexpr char kPass[] = R"({"status": "PASS", "details": {"errors": [], "warnings": []}})";

TEST(ReadSpecFromStandardInputTest, TypesByContentAndRefusesEmptyInput) {
  struct Case {
    std::string input;
    std::string content_type;  // "" for a failure
    std::string error;
  };
  const Case cases[] = {
      {R"({"openapi": "3.0.0"})", "application/json", ""},
      {"  [1, 2]\n", "application/json", ""},
      {"openapi: 3.0.0\ninfo: {title: t}\n", "text/x-yaml; charset=utf-8", ""},
      {"", "", "No OpenAPI definition was read from standard input: the input is empty."},
      {" \n\t\n", "", "No OpenAPI definition was read from standard input: the input is empty."},
      {"a: [unclosed\n", "", "The OpenAPI definition on standard input is neither JSON nor YAML."},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    const auto spec = plugin::openapi::readSpecFromStandardInput(in);
    if (c.content_type.empty()) {
      ASSERT_FALSE(spec.has_value()) << c.input;
      EXPECT_EQ(spec.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(spec.has_value()) << c.input << ": " << spec.error().message;
    EXPECT_EQ(spec->contentType, c.content_type) << c.input;
    EXPECT_EQ(spec->document, c.input);
  }
}

// A stream whose read fails as a read of the system does, leaving `number`
// in errno (0: none).
class FailingRead : public std::streambuf {
 public:
  explicit FailingRead(int number) : number_(number) {}

 protected:
  int_type underflow() override {
    errno = number_;
    throw std::ios_base::failure("read failed");
  }

 private:
  int number_;
};

// The reason is the system's text for the read's error, in lower case; a
// failure that left no error number is an input/output error.
TEST(ReadSpecFromStandardInputTest, AFailedReadSaysTheSystemsReason) {
  const std::pair<int, std::string> cases[] = {
      {EISDIR, "is a directory"},
      {0, "input/output error"},
  };
  plugin::i18n::T.Set(*plugin::i18n::initWithLocale("en_US"));
  for (const auto& [number, reason] : cases) {
    FailingRead failing(number);
    std::istream in(&failing);
    const auto spec = plugin::openapi::readSpecFromStandardInput(in);
    ASSERT_FALSE(spec.has_value()) << reason;
    EXPECT_EQ(spec.error().message,
              "Unable to read the OpenAPI definition from standard input: " + reason);
  }
  plugin::i18n::T.Set({});
}

// An endless stream of zero bytes, as /dev/zero, that counts what it gave.
class Zeros : public std::streambuf {
 public:
  std::size_t taken() const { return given_ - static_cast<std::size_t>(egptr() - gptr()); }

 protected:
  int_type underflow() override {
    given_ += sizeof buffer_;
    setg(buffer_, buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

 private:
  char buffer_[4096] = {};
  std::size_t given_ = 0;
};

// Endless input is refused once one byte more than the limit has come, and
// the text read never takes much more memory than the limit.
TEST(ReadSpecFromStandardInputTest, EndlessInputStopsAtTheLimitWithinItsMemory) {
  for (const std::size_t limit : {std::size_t{1} << 20, (std::size_t{1} << 20) + 12'345}) {
    Zeros zeros;
    std::istream in(&zeros);
    try {
      const ScopedAllocationLimit bounded(limit + 2);
      const auto spec = plugin::openapi::readSpecFromStandardInput(in, limit);
      ASSERT_FALSE(spec.has_value());
      EXPECT_TRUE(spec.error().message.starts_with(
          "The OpenAPI definition on standard input is larger than "))
          << spec.error().message;
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "more than " << limit + 2 << " bytes allocated at once";
    }
    EXPECT_EQ(zeros.taken(), limit + 1);
  }
  // Exactly the limit is read whole.
  std::istringstream in(std::string(1000, ' ') + "{}");
  const auto spec = plugin::openapi::readSpecFromStandardInput(in, 1002);
  ASSERT_TRUE(spec.has_value()) << spec.error().message;
  EXPECT_EQ(spec->document.size(), 1002u);
}

class StandardInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session's target is the fake service, so what the commands send goes to loopback. Each
    // test gets its own harness and service, which is why the request counts below start from
    // zero.
    program.env().Set("CF_HOME",
                      WriteSessionFile(program.dir().path() / "cf",
                                       {.target = service.Url(),
                                        .access_token = "bearer " + MakeTestJwt("u1", "d", "d@x"),
                                        .space_guid = "space-1",
                                        .space_name = "dev"}));
    work = program.dir().path() / "work";
    fs::create_directories(work);
    // The old directory has to be read before the change, or TearDown would have nothing to go
    // back to.
    previous = fs::current_path();
    fs::current_path(work);
  }
  // The current directory belongs to the whole process, so a later test would otherwise start in
  // this one's folder. TearDown runs before the fixture's members are destroyed, so the process
  // has left `work` by then.
  void TearDown() override { fs::current_path(previous); }

  ProgramHarness program;
  FakeService service;
  fs::path work;
  fs::path previous;
};

TEST_F(StandardInputTest, ValidateSendsThePipedDocumentAsText) {
  struct Case {
    std::string input;
    std::string content_type;
  };
  const Case cases[] = {
      {R"({"openapi": "3.0.0", "info": {"title": "t"}})", "application/json"},
      {"openapi: 3.0.0\ninfo: {title: t}\n", "text/x-yaml; charset=utf-8"},
  };
  for (const Case& c : cases) {
    service.Answer("POST", "/sdkgen/api/validate/raw", 200, kPass);
    // The second argument says whether standard output is a terminal; the third is the text that
    // the program reads from standard input.
    const ProgramResult result = program.Run({"validate", "-"}, false, c.input);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "Successfully validated OpenAPI.\nOK\n");
  }
  const auto requests = service.RequestsTo("POST", "/sdkgen/api/validate/raw");
  // An assertion and not an expectation, because the loop below indexes the list and must not run
  // on a shorter one.
  ASSERT_EQ(requests.size(), 2u);
  // The service keeps requests in the order they came, so request i belongs to case i.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].body, cases[i].input);
    EXPECT_EQ(requests[i].Header("Content-Type"), cases[i].content_type);
  }
}

// A piped document's references are files of the current directory's tree.
TEST_F(StandardInputTest, ASplitDocumentIsBundledAgainstTheCurrentDirectory) {
  // The root arrives through the pipe and has no folder of its own, so the schema is placed under
  // the directory that SetUp made current.
  WriteFile(work / "schemas" / "pet.yaml", kPetSchema);
  service.Answer("POST", "/sdkgen/api/validate/raw", 200, kPass);
  const ProgramResult result = program.Run({"validate", "-"}, false, kSplitRoot);
  EXPECT_EQ(result.status, 0) << result.out;
  const auto requests = service.RequestsTo("POST", "/sdkgen/api/validate/raw");
  ASSERT_EQ(requests.size(), 1u);
  // The service gets one self-contained document, which means the references are resolved before
  // anything is sent.
  EXPECT_EQ(requests[0].body, kSplitBundle);

  // The usual file rules hold: nothing outside the tree.
  const ProgramResult outside = program.Run(
      {"validate", "-"}, false,
      "openapi: 3.0.3\ninfo: {title: t, version: '1'}\npaths: {$ref: '../outside.yaml'}\n");
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.out.find("standard input"), std::string::npos) << outside.out;
  // The count is still the 1 of the first run, so the document that reaches outside was refused
  // before a request was made.
  EXPECT_EQ(service.RequestsTo("POST", "/sdkgen/api/validate/raw").size(), 1u);
}

TEST_F(StandardInputTest, EmptyInputFailsNamingStandardInput) {
  const ProgramResult result = program.Run({"validate", "-"}, false, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nNo OpenAPI definition was read from standard input: the input is empty.\n\n");
  const ProgramResult generate = program.Run({"generate", "-", "pets", "--android"}, false, "");
  EXPECT_EQ(generate.status, 1);
  EXPECT_NE(generate.out.find("No OpenAPI definition was read from standard input"),
            std::string::npos)
      << generate.out;
  // No answer was registered in this test, and none was needed: both commands stop before they
  // contact the service.
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(StandardInputTest, GenerateNeedsTheSdkNameAndSendsTheDocumentAsText) {
  // "{}" is a readable JSON document, so the failure can only come from the missing name: what
  // follows "-" here is an option.
  const ProgramResult unnamed = program.Run({"generate", "-", "--android"}, false, "{}");
  EXPECT_EQ(unnamed.status, 1);
  EXPECT_TRUE(unnamed.out.starts_with(
      "FAILED\nIncorrect Usage.\n\nThe SDK name must follow \"-\" when the OpenAPI definition is "
      "read from standard input\n"))
      << unnamed.out;
  EXPECT_EQ(service.RequestCount(), 0u);

  // The SDK name and the platform are both parts of the path. The job's URL points back at the
  // same fake service.
  service.Answer(
      "POST", "/sdkgen/api/generator/pets/android", 202,
      R"({"job": {"id": "job-7", "url": ")" + service.Url("/files/job-7.zip") + R"("}})");
  const std::string document = "openapi: 3.0.0\ninfo: {title: pets}\n";
  (void)program.Run({"generate", "-", "pets", "--android"}, false, document);
  // The run's own result is dropped, because only the submission has an answer here; the test
  // looks at what was submitted, not at how the job ended.
  const auto requests = service.RequestsTo("POST", "/sdkgen/api/generator/pets/android");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, document);
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/x-yaml; charset=utf-8");
}

}  // namespace
}  // namespace oxtel::testing

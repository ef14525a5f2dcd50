// The plugin's run as a whole: the trace of its HTTP exchanges, through the
// in-process program against fake services on loopback.
#include <gtest/gtest.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_services.h"
#include "support/program.h"
#include "support/session_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

namespace fs = std::filesystem;

// A zip archive holding one file, as bytes.
std::string OneFileZip(const fs::path& scratch) {
  const std::string path = (scratch / "made.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  static const char kContent[] = "let a = 1\n";
  zip_dir_add(archive, "pets/", ZIP_FL_ENC_UTF_8);
  zip_file_add(archive, "pets/a.swift",
               zip_source_buffer(archive, kContent, sizeof kContent - 1, 0), ZIP_FL_ENC_UTF_8);
  EXPECT_EQ(zip_close(archive), 0);
  std::string bytes = ReadFile(path);
  fs::remove(path);
  return bytes;
}

// A whole `generate` whose access token has expired: the submission meets a
// 401, the token is renewed, and the job is polled and downloaded with the
// new one. The session's tokens, old and new, are then looked for in every
// byte the run wrote anywhere but in the session file that keeps them.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_access = MakeTestJwt("u1", "dev@example.com", "dev@example.com");
    session_file_dir = program.dir().path() / "cf";
    program.env().Set("CF_HOME",
                      WriteSessionFile(session_file_dir, {.target = service.Url(),
                                                          .access_token = "bearer " + old_access,
                                                          .refresh_token = old_refresh,
                                                          .space_guid = "space-1",
                                                          .space_name = "dev",
                                                          .uaa_endpoint = service.Url()}));
    work = program.dir().path() / "work";
    fs::create_directories(work / "sdk");
    previous = fs::current_path();
    fs::current_path(work);
    WriteFile(work / "petstore.yaml", "openapi: 3.0.0\ninfo: {title: pets}\n");

    service.Answer("POST", "/oauth/token", 200,
                   R"({"access_token":")" + new_access + R"(","token_type":"bearer",)" +
                       R"("refresh_token":")" + new_refresh + R"("})");
    service.Handle(
        "POST", "/sdkgen/api/generator/upload/android", [this](const RecordedRequest& r) {
          if (r.Header("Authorization") != "Bearer " + new_access) {
            return JsonAnswer(R"({"description":"expired"})", 401);
          }
          return JsonAnswer(
              R"({"job": {"id": "job-7", "url": ")" + service.Url("/files/job-7.zip") + R"("}})",
              202);
        });
    service.Answer("GET", "/sdkgen/api/generator/job-7/status", 200, R"({"status": "FINISHED"})");
    service.Answer("GET", "/files/job-7.zip", 200, OneFileZip(program.dir().path()),
                   "application/zip");
  }
  void TearDown() override { fs::current_path(previous); }

  ProgramResult Generate() {
    return program.Run(
        {"generate", "petstore.yaml", "pets", "--android", "--unzip", "--output", "sdk"});
  }

  // Every token of the session, old and new, and every place it showed.
  void ExpectNoTokenAnywhere(const ProgramResult& result) {
    std::vector<std::pair<std::string, std::string>> written = {{"standard output", result.out},
                                                                {"standard error", result.err}};
    for (const auto& entry : fs::recursive_directory_iterator(program.dir().path())) {
      if (!entry.is_regular_file()) continue;
      if (entry.path() == session_file_dir / ".cf" / "config.json") continue;
      written.emplace_back(entry.path().string(), ReadFile(entry.path()));
    }
    for (const std::string& token : {old_access, old_refresh, new_access, new_refresh}) {
      for (const auto& [where, bytes] : written) {
        EXPECT_EQ(bytes.find(token), std::string::npos) << token << " in " << where;
      }
    }
  }

  ProgramHarness program;
  FakeService service;
  std::string old_access;
  const std::string old_refresh = "refresh-a1b2/c3+d4";
  const std::string new_access = "new-access-e5f6g7";
  const std::string new_refresh = "new-refresh-h8i9j0";
  fs::path session_file_dir;
  fs::path work;
  fs::path previous;
};

// The exchanges in the order they were sent, told by their first lines.
std::vector<std::string> Exchanges(const std::string& trace) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = trace.find("REQUEST: [", at)) != std::string::npos) {
    const std::size_t line = trace.find('\n', at) + 1;
    lines.push_back(trace.substr(line, trace.find('\n', line) - line));
    at = line;
  }
  return lines;
}

TEST_F(TraceTest, TrueTracesEveryExchangeToStandardError) {
  program.env().Set("CIRROVA_TRACE", "true");
  const ProgramResult result = Generate();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(work / "sdk" / "pets" / "a.swift"));

  const std::string base = service.Url();
  EXPECT_EQ(
      Exchanges(result.err),
      (std::vector<std::string>{"POST " + base + "/sdkgen/api/generator/upload/android?name=pets",
                                "POST " + base + "/oauth/token",
                                "POST " + base + "/sdkgen/api/generator/upload/android?name=pets",
                                "GET " + base + "/sdkgen/api/generator/job-7/status",
                                "GET " + base + "/files/job-7.zip"}))
      << result.err;
  EXPECT_NE(result.err.find("HTTP 401\n"), std::string::npos);
  EXPECT_NE(result.err.find("Authorization: [PRIVATE DATA HIDDEN]\n"), std::string::npos);
  EXPECT_NE(result.err.find("bytes saved to "), std::string::npos);
  EXPECT_EQ(result.out.find("REQUEST"), std::string::npos) << result.out;
  ExpectNoTokenAnywhere(result);
}

// The trace sits below the retries: a request sent again shows once per
// attempt, each with its own answer.
TEST_F(TraceTest, EveryAttemptOfARepeatedRequestIsTraced) {
  program.env().Set("CIRROVA_TRACE", "true");
  int answered = 0;
  service.Handle("POST", "/sdkgen/api/validate/upload", [&answered](const RecordedRequest&) {
    return ++answered == 1 ? JsonAnswer(R"({"message":"busy"})", 503)
                           : JsonAnswer(R"({"status":"PASS","details":{}})");
  });
  const ProgramResult result = program.Run({"validate", "petstore.yaml"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string upload = "POST " + service.Url() + "/sdkgen/api/validate/upload";
  EXPECT_EQ(Exchanges(result.err), (std::vector<std::string>{upload, upload})) << result.err;
  EXPECT_NE(result.err.find("HTTP 503\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("HTTP 200\n"), std::string::npos) << result.err;
  EXPECT_EQ(program.pauses().size(), 1u);
}

TEST_F(TraceTest, APathAppendsTheTraceToThatFile) {
  const fs::path trace_file = program.dir().path() / "trace.log";
  WriteFile(trace_file, "earlier\n");
  // A JSON text: a Windows path's backslashes escaped.
  program.WriteHostConfig(R"({"Trace": )" + nlohmann::json(trace_file.string()).dump() + "}");
  const ProgramResult result = Generate();
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  const std::string trace = ReadFile(trace_file);
  EXPECT_TRUE(trace.starts_with("earlier\nREQUEST: [")) << trace;
  EXPECT_EQ(Exchanges(trace).size(), 5u) << trace;
  EXPECT_EQ(result.err, "");
  ExpectNoTokenAnywhere(result);
}

// The run does not depend on the host file: one that cannot be read leaves
// the variable's setting.
TEST_F(TraceTest, ABrokenHostFileLeavesTheVariable) {
  program.WriteHostConfig("{\"Trace\": ");
  program.env().Set("CIRROVA_TRACE", "true");
  const ProgramResult result = Generate();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(Exchanges(result.err).size(), 5u) << result.err;
}

TEST_F(TraceTest, NoSettingTracesNothing) {
  program.env().Set("CIRROVA_TRACE", "false");
  const ProgramResult result = Generate();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find("REQUEST"), std::string::npos);
}

}  // namespace
}  // namespace oxtel::testing

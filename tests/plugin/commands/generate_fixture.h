// The fixture of `generate`'s tests: the program run in-process against a
// fake generator service and Cloud Foundry API on loopback, a session for
// them, and the archives the service answers with.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>
#include "support/fake_services.h"
#include "support/http_raw_server.h"
#include "support/http_server.h"
#include "support/pipe.h"
#include "support/program.h"
#include "support/served_application.h"
#include "support/session_fixture.h"
#include "support/split_document.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace oxtel::testing::generate_testing {

namespace fs = std::filesystem;

inline constexpr char kJob[] = "/sdkgen/api/generator/job-7/status";
inline constexpr char kFinished[] = R"({"status": "FINISHED"})";

// Taken before any test changes the working directory.
inline const fs::path kSourceDir =
    fs::absolute(std::getenv("OXTEL_SOURCE_DIR") ? std::getenv("OXTEL_SOURCE_DIR") : ".");

inline std::string Fixture(const std::string& name) {
  return ReadFile(kSourceDir / "tests/plugin/testdata" / name);
}

// A zip archive holding `files` (name, content), deflated, as bytes.
inline std::string MakeZip(const fs::path& scratch,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string path = (scratch / "made.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, content] : files) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (name.ends_with("/")) {
      zip_source_free(source);
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string bytes = ReadFile(path);
  fs::remove(path);
  return bytes;
}

class GenerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token = "bearer " + MakeTestJwt("u1", "dev@example.com", "dev@example.com");
    program.env().Set("CF_HOME",
                      WriteSessionFile(program.dir().path() / "cf", {.target = service.Url(),
                                                                     .access_token = token,
                                                                     .space_guid = "space-1",
                                                                     .space_name = "dev"}));
    work = program.dir().path() / "work";
    fs::create_directories(work);
    previous = fs::current_path();
    fs::current_path(work);
    archive = MakeZip(program.dir().path(), {{"pets/", ""}, {"pets/src/a.swift", "let a = 1\n"}});
  }
  void TearDown() override { fs::current_path(previous); }

  // Scripts an accepted job at `submitPath` whose archive is `zip` (else
  // `archive`) and, when `finishes`, a first poll that finds it finished.
  void ScriptJob(const std::string& submitPath, std::string zip = "", bool finishes = true) {
    service.Answer(
        "POST", submitPath, 202,
        R"({"job": {"id": "job-7", "url": ")" + service.Url("/files/job-7.zip") + R"("}})");
    if (finishes) service.Answer("GET", kJob, 200, kFinished);
    service.Answer("GET", "/files/job-7.zip", 200, zip.empty() ? archive : std::move(zip),
                   "application/zip");
  }

  // Where the submissions' records are kept: the host's tmp directory.
  fs::path JobRecords() const {
    return fs::path(program.Home()) / ".cirrova" / "tmp" / "Oxtel-sdk-gen-jobs.json";
  }

  ProgramResult Generate(std::vector<std::string> args) {
    args.insert(args.begin(), "generate");
    return program.Run(args);
  }

  ProgramHarness program;
  FakeService service;
  std::string token;
  fs::path work;
  fs::path previous;
  std::string archive;
};

// The way a typed location went, read from what reached the services: an
// upload ("file"), a document URL sent on ("url " and the URL), a document
// fetched from the user's machine and sent as text ("local"), or an app looked
// up in the space ("app"). A route that failed before its request is told by
// its message.
inline std::string RouteTaken(const ProgramResult& result,
                              const std::vector<RecordedRequest>& requests) {
  for (const RecordedRequest& request : requests) {
    if (request.path == "/sdkgen/api/generator/upload/android") return "file";
    if (request.path == "/sdkgen/api/generator/android") {
      return "url " + nlohmann::json::parse(request.body).value("swaggerUrl", "?");
    }
    if (request.path == "/sdkgen/api/generator/pets/android") return "local";
    if (request.path.starts_with("/v2/")) return "app";
  }
  if (result.out.find("Unable to retrieve the OpenAPI definition from local file") !=
      std::string::npos) {
    return "file";
  }
  if (result.out.find("Unable to retrieve the Swagger definition from URL") != std::string::npos) {
    return "local";
  }
  return "none: " + result.out;
}

}  // namespace oxtel::testing::generate_testing

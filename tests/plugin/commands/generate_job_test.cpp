// `generate` end to end, once the job is submitted: the polls, a job taken up
// again, the wait's limits, the archive unzipped or kept, and the progress
// shown on a terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/commands/generate_fixture.h"

namespace oxtel::testing {
namespace {

using namespace generate_testing;

TEST_F(GenerateTest, PollsArePacedTwoSecondsApart) {
  ScriptJob("/sdkgen/api/generator/android", "", /*finishes=*/false);
  service.Answer("GET", kJob, 200, R"({"status": "NOT_STARTED"})");
  service.Answer("GET", kJob, 200, R"({"status": "RUNNING"})");
  service.Answer("GET", kJob, 200, kFinished);
  const ProgramResult result = Generate({"https://specs.example.com/pets.json", "--android"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(service.RequestsTo("GET", kJob).size(), 3u);
  EXPECT_EQ(program.pauses(), std::vector<std::chrono::nanoseconds>(2, std::chrono::seconds(2)));
}

// An unfinished job is never downloaded: the failure names the job and the
// command that resumes the wait, which needs neither document nor platform.
TEST_F(GenerateTest, JobThatNeverFinishesCanBeWaitedForAgain) {
  ScriptJob("/sdkgen/api/generator/android", "", /*finishes=*/false);
  service.Answer("GET", kJob, 200, R"({"status": "RUNNING"})");
  fs::create_directories(work / "my out");
  const ProgramResult result = Generate(
      {"https://specs.example.com/pets.json", "--android", "--unzip", "--output", "my out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nThe SDK Gen job job-7 is not complete and is taking longer than expected.\n"
            "Resume the wait with `cirrova sdk generate --job job-7 pets --unzip --output 'my "
            "out'`\n\n");
  EXPECT_EQ(service.RequestsTo("GET", kJob).size(), 20u);
  EXPECT_EQ(program.pauses(), std::vector<std::chrono::nanoseconds>(19, std::chrono::seconds(2)));
  EXPECT_TRUE(service.RequestsTo("GET", "/files/job-7.zip").empty());

  // The record of the submission keeps no token and is the user's alone.
  const std::string record = ReadFile(JobRecords());
  EXPECT_NE(record.find(service.Url("/files/job-7.zip")), std::string::npos) << record;
  EXPECT_EQ(record.find(token.substr(7)), std::string::npos);
  if (const auto bits = PermissionBits(JobRecords())) {
    EXPECT_EQ(*bits, 0600u);
  }

  service.Answer("GET", kJob, 200, kFinished);
  const ProgramResult resumed = Generate({"--job", "job-7", "--unzip", "--output", "my out"});
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(resumed.out, "The 'pets' SDK has been successfully unzipped into `my out`\nOK\n");
  EXPECT_EQ(ReadFile(work / "my out" / "pets" / "src" / "a.swift"), "let a = 1\n");
  // Under another name, with the platform flags of no account.
  const ProgramResult renamed = Generate({"--job", "job-7", "MyPets", "--ios"});
  EXPECT_EQ(renamed.status, 0) << renamed.out;
  EXPECT_EQ(renamed.out,
            "The 'MyPets' SDK has been successfully generated and placed into MyPets.zip\nOK\n");
  EXPECT_EQ(ReadFile(work / "MyPets.zip"), archive);
  EXPECT_EQ(service.RequestsTo("POST", "/sdkgen/api/generator/android").size(), 1u);
  EXPECT_EQ(service.RequestsTo("GET", "/files/job-7.zip").size(), 2u);
}

// The download address comes only from the submission's answer: a job this
// machine keeps no record of is refused before anything is sent.
TEST_F(GenerateTest, JobWithoutARecordHereIsRefused) {
  const std::string refused =
      "FAILED\nThere is no record of the job job-7 on this machine: only a job submitted from "
      "here in the last 7 days can be resumed with --job\n\n";
  const ProgramResult none = Generate({"--job", "job-7"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, refused);

  const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const std::string url = service.Url("/files/job-7.zip");
  const std::string recordOf =
      R"({"id": "job-7", "url": ")" + url + R"(", "name": "pets", "platform": "android", )";
  for (const std::string& file : {
           std::string("{not json"),
           std::string(R"({"jobs": 7})"),
           // A week old.
           R"({"jobs": [)" + recordOf + R"("submitted": )" +
               std::to_string(nowSeconds - 7 * 24 * 3600 - 60) + "}]}",
           // A name that is no file name, a platform of no flag.
           R"({"jobs": [{"id": "job-7", "url": ")" + url +
               R"(", "name": "../x", "platform": "android", "submitted": )" +
               std::to_string(nowSeconds) + "}]}",
           R"({"jobs": [{"id": "job-7", "url": ")" + url +
               R"(", "name": "pets", "platform": "cobol", "submitted": )" +
               std::to_string(nowSeconds) + "}]}",
       }) {
    WriteFile(JobRecords(), file);
    const ProgramResult result = Generate({"--job", "job-7"});
    EXPECT_EQ(result.status, 1) << file;
    EXPECT_EQ(result.out, refused) << file;
  }
  EXPECT_EQ(service.RequestCount(), 0u);

  // A malformed file gives way to the next submission's record.
  ScriptJob("/sdkgen/api/generator/android");
  ASSERT_EQ(Generate({"https://specs.example.com/pets.json", "--android"}).status, 0);
  service.Answer("GET", kJob, 404, "{}");
  const ProgramResult unknown = Generate({"--job", "job-7"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "FAILED\nSDKJob job-7 does not exist.\n\n");
}

TEST_F(GenerateTest, JobIdsAndWaitsOutsideTheirFormsAreUsageErrors) {
  const std::string help = Fixture("help_generate.txt");
  const std::string badJob =
      "The job ID must be letters, digits, '.', '_', ':' and '-', starting with a letter or "
      "digit\n";
  for (const char* id : {"../job-7", "a/b", "", "-x", ".", "job 7", "job%2F7", "job\x1b[2J"}) {
    const ProgramResult result = Generate({"--job", id});
    EXPECT_EQ(result.status, 1) << id;
    EXPECT_EQ(result.out, "FAILED\nIncorrect Usage.\n\n" + badJob + help) << id;
  }
  const ProgramResult twoNames = Generate({"--job", "job-7", "pets", "more"});
  EXPECT_EQ(twoNames.status, 1);
  EXPECT_EQ(twoNames.out,
            "FAILED\nIncorrect Usage.\n\nWith --job, the only argument is the SDK "
            "name\n" +
                help);
  const std::string badWait =
      "The wait must be a whole number of seconds, minutes or hours, such as 90s, 10m or 1h, of "
      "at most 24h\n";
  for (const char* wait : {"", "90", "0s", "1d", "25h", "1441m", "86401s", "1.5h", "-5m", "1h30m",
                           "10 m", "99999999999999999999s"}) {
    const ProgramResult result =
        Generate({"https://specs.example.com/pets.json", "--android", "--wait", wait});
    EXPECT_EQ(result.status, 1) << wait;
    EXPECT_EQ(result.out, "FAILED\nIncorrect Usage.\n\n" + badWait + help) << wait;
  }
  EXPECT_EQ(service.RequestCount(), 0u);
  for (const char* wait : {"24h", "1440m", "86400s"}) {
    ScriptJob("/sdkgen/api/generator/android");
    const ProgramResult result =
        Generate({"https://specs.example.com/pets.json", "--android", "--wait", wait});
    EXPECT_EQ(result.status, 0) << wait << result.out;
  }
}

// Two seconds apart for the first 40 s, then every 10 s, until the time is
// spent.
TEST_F(GenerateTest, WaitFlagSetsHowLongToWaitInAll) {
  ScriptJob("/sdkgen/api/generator/android", "", /*finishes=*/false);
  service.Answer("GET", kJob, 200, R"({"status": "RUNNING"})");
  const ProgramResult result =
      Generate({"https://specs.example.com/pets.json", "--android", "--wait", "65s"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "FAILED\nThe SDK Gen job job-7 is not complete and is taking longer than expected.\n"
            "Resume the wait with `cirrova sdk generate --job job-7 pets`\n\n");
  std::vector<std::chrono::nanoseconds> expected(20, std::chrono::seconds(2));
  expected.insert(expected.end(), 2, std::chrono::seconds(10));
  EXPECT_EQ(program.pauses(), expected);
  EXPECT_EQ(service.RequestsTo("GET", kJob).size(), 23u);
  EXPECT_TRUE(service.RequestsTo("GET", "/files/job-7.zip").empty());
}

// Polls that get no answer, even after the retry layer's attempts, end the
// wait after three in a row; the archive of a job whose last status was not
// complete is never asked for. On a terminal the spinner says so meanwhile.
TEST_F(GenerateTest, ServiceThatStopsAnsweringEndsTheWaitWithoutADownload) {
  Pipe pipe;
  std::string drawn;
  const std::string note = "no answer from the service; asking again in 2 s";
  std::atomic<int> polls{0};
  RawServer generator([&](const std::string& head) -> RawReply {
    const auto reply = [](std::string status, std::string body) {
      return RawReply{"HTTP/1.1 " + status +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body};
    };
    if (head.starts_with("POST ")) {
      return reply("202 Accepted",
                   R"({"job": {"id": "job-7", "url": "http://127.0.0.1:1/files/job-7.zip"}})");
    }
    const int poll = ++polls;
    if (poll == 1) return reply("200 OK", R"({"status": "RUNNING"})");
    // The first attempt of the poll after the first unanswered one waits
    // until the spinner has shown the note.
    if (poll == 5) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      char buffer[4096];
      while (drawn.find(note) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const long n = pipe.Read(buffer, sizeof buffer);
        if (n > 0) {
          drawn.append(buffer, static_cast<std::size_t>(n));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    }
    return RawReply{.bytes = "", .reset = true};
  });
  generator.ReadBodies();
  program.env().Set("CF_HOME",
                    WriteSessionFile(program.dir().path() / "cf-raw", {.target = generator.Url(),
                                                                       .access_token = token,
                                                                       .space_guid = "space-1",
                                                                       .space_name = "dev"}));
  program.env().Set("CIRROVA_COLOR", "false");
  const ProgramResult result = program.RunWithSpinner(
      {"generate", "https://specs.example.com/pets.json", "--android"}, pipe.write_fd());
  pipe.CloseWrite();
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("FAILED\nThe SDK generator service cannot be reached: Get \"" +
                                     generator.Url("/sdkgen/api/generator/job-7/status") + "\": "))
      << result.out;
  EXPECT_TRUE(result.out.ends_with(
      "\nThe job job-7 may still be running; resume the wait with `cirrova sdk generate --job "
      "job-7 pets`\n\n"))
      << result.out;
  // One answered poll, then three that the retry layer tried three times each.
  EXPECT_EQ(polls.load(), 10);
  EXPECT_EQ(std::count(program.pauses().begin(), program.pauses().end(), std::chrono::seconds(2)),
            3);
  for (const std::string& head : generator.Heads()) {
    EXPECT_EQ(head.find("/files/"), std::string::npos) << head;
  }
  EXPECT_NE(drawn.find(note), std::string::npos) << drawn;
}

TEST_F(GenerateTest, UnzipIntoTheCurrentDirectoryDeletesTheArchive) {
  WriteFile(work / "specs" / "pets.yaml", "openapi: 3.0.0\n");
  ScriptJob("/sdkgen/api/generator/upload/server_swift");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"./specs/pets.yaml", "MyPets", "--swift", "--unzip"},
        {"./specs/pets.yaml", "MyPets", "--swift", "--unzip", "--output", "."}}) {
    fs::remove_all(work / "pets");
    fs::remove(work / ".oxtel-sdk-MyPets.json");
    const ProgramResult result = Generate(args);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out,
              "The 'MyPets' SDK has been successfully unzipped into the current directory.\nOK\n");
    EXPECT_EQ(ReadFile(work / "pets" / "src" / "a.swift"), "let a = 1\n");
    EXPECT_FALSE(fs::exists(work / "MyPets.zip"));
  }
}

// With --force, an earlier copy that this program did not unpack gives way
// too.
TEST_F(GenerateTest, UnzipIntoTheOutputDirectoryWithForce) {
  WriteFile(work / "out" / "pets" / "old.swift", "the earlier extraction");
  WriteFile(work / "out" / "notes.txt", "kept");
  ScriptJob("/sdkgen/api/generator/android");
  const ProgramResult result = Generate({"https://specs.example.com/pets.json", "--android",
                                         "--unzip", "--output", "out", "--force"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "The 'pets' SDK has been successfully unzipped into `out`\nOK\n");
  EXPECT_EQ(ReadFile(work / "out" / "pets" / "src" / "a.swift"), "let a = 1\n");
  EXPECT_FALSE(fs::exists(work / "out" / "pets" / "old.swift"));
  EXPECT_EQ(ReadFile(work / "out" / "notes.txt"), "kept");
  EXPECT_FALSE(fs::exists(work / "out" / "pets.zip"));
}

// What the user keeps beside or inside an SDK is never lost: the run fails,
// the archive stays, and the user's files are as they were.
TEST_F(GenerateTest, UnzipKeepsWhatThisProgramDidNotUnpack) {
  const std::string failed =
      "FAILED\nThe SDK was successfully generated, but there was an error unzipping the "
      "archived file: ";
  struct Case {
    std::string label;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string zip;      // the archive the service sends ("" for pets/src/a.swift)
    fs::path kept;        // the user's file, below work
    std::string archive;  // where the archive stays, below work
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a source tree named like the SDK",
       [&] { WriteFile(work / "src" / "main.c", "int main(){}\n"); },
       {"https://specs.example.com/pets.json", "src", "--android", "--unzip"},
       "",
       "src/main.c",
       "src.zip",
       "src was not unpacked by this program, so it is not replaced: move it away, choose "
       "another SDK name, or give --force"},
      {"notes added to an earlier SDK",
       [&] {
         ScriptJob("/sdkgen/api/generator/android");
         ASSERT_EQ(Generate({"https://specs.example.com/pets.json", "--android", "--unzip"}).status,
                   0);
         WriteFile(work / "pets" / "NOTES.md", "my notes");
       },
       {"https://specs.example.com/pets.json", "--android", "--unzip"},
       "",
       "pets/NOTES.md",
       "pets.zip",
       "Files unpacked into . by this program have changed since, so they are not replaced "
       "(move them away, choose another SDK name, or give --force):\n  pets/NOTES.md (added)"},
      {"the user's README beside the SDK",
       [&] { WriteFile(work / "README.md", "my project"); },
       {"https://specs.example.com/pets.json", "--android", "--unzip"},
       MakeZip(program.dir().path(), {{"pets/a.swift", "a"}, {"README.md", "the SDK's"}}),
       "README.md",
       "pets.zip",
       "The archive would replace files in . that this program did not unpack (move them away, "
       "choose another SDK name, or give --force):\n  README.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& item : fs::directory_iterator(work)) fs::remove_all(item.path());
    c.setup();
    const std::string userFile = ReadFile(work / c.kept);
    ScriptJob("/sdkgen/api/generator/android", c.zip);

    const ProgramResult result = Generate(c.args);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, failed + c.message + "\n\n");
    EXPECT_EQ(ReadFile(work / c.kept), userFile);
    EXPECT_TRUE(fs::exists(work / c.archive));
  }
}

// On a terminal, a replacement says what changed since the last
// generation; the first extraction and a pipe say nothing of it.
TEST_F(GenerateTest, UnzipSaysWhatChangedOnATerminal) {
  const std::string line = "0 files added, 1 changed, 0 removed since the last generation\n";
  const std::vector<std::string> args = {"generate", "https://specs.example.com/pets.json",
                                         "--android", "--unzip"};
  ScriptJob("/sdkgen/api/generator/android");
  const ProgramResult first = program.Run(args, /*stdout_is_terminal=*/true);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out.find("since the last generation"), std::string::npos) << first.out;

  ScriptJob("/sdkgen/api/generator/android",
            MakeZip(program.dir().path(), {{"pets/", ""}, {"pets/src/a.swift", "let a = 2\n"}}));
  const ProgramResult second = program.Run(args, /*stdout_is_terminal=*/true);
  ASSERT_EQ(second.status, 0) << second.out;
  const std::size_t success =
      second.out.find("successfully unzipped into the current directory.\n");
  ASSERT_NE(success, std::string::npos) << second.out;
  EXPECT_EQ(second.out.substr(second.out.find('\n', success) + 1, line.size()), line) << second.out;

  ScriptJob("/sdkgen/api/generator/android");
  const ProgramResult piped = program.Run(args);
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.out,
            "The 'pets' SDK has been successfully unzipped into the current directory.\nOK\n");
}

// The failure names its cause, made safe for the terminal (entry names come
// from the archive); the archive and the earlier extraction stay.
TEST_F(GenerateTest, FailedExtractionShowsTheCauseAndKeepsTheArchive) {
  struct Case {
    std::string zip;
    std::string cause;
  };
  const Case cases[] = {
      // Starts like an archive, so the download keeps it; the rest is damage.
      {archive.substr(0, archive.size() / 2),
       "Cannot read the archive pets.zip: Not a zip archive"},
      {MakeZip(program.dir().path(), {{"pets/a.swift", "a"},
                                      {".hidden\xC2\x9B"
                                       "2J",
                                       "x"}}),
       ".hidden\xEF\xBF\xBD"
       "2J is refused: names at the top of an archive may not start with "
       "\".\""},
  };
  WriteFile(work / "pets" / "old.swift", "the earlier extraction");
  for (const Case& c : cases) {
    ScriptJob("/sdkgen/api/generator/android", c.zip);
    const ProgramResult result =
        Generate({"https://specs.example.com/pets.json", "--android", "--unzip"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "FAILED\nThe SDK was successfully generated, but there was an error unzipping the "
              "archived file: " +
                  c.cause + "\n\n");
    EXPECT_EQ(ReadFile(work / "pets.zip"), c.zip);
    EXPECT_EQ(ReadFile(work / "pets" / "old.swift"), "the earlier extraction");
  }
}

// The spinner draws where a terminal is: on standard output, or on standard
// error when only that is one (`generate ... > log`).
TEST_F(GenerateTest, SpinnerShowsTheJobAndTheDownloadsProgressOnATerminal) {
  std::optional<Pipe> pipe;
  std::string drawn;
  // Reads what the spinner drew until `text` shows up (or ten seconds pass).
  const auto drawnUntil = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (drawn.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const long n = pipe->Read(buffer, sizeof buffer);
      if (n > 0) {
        drawn.append(buffer, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  };

  // The archive is sent in two halves; the second only once the spinner
  // has shown how much of the first arrived.
  const std::string body = archive + std::string(200000 - archive.size(), '\0');
  LoopbackServer storage;
  storage.server().Get("/pets.zip", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(body.size(), "application/zip",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) return sink.write(body.data(), 100000);
                                    drawnUntil("100.0 kB / 200.0 kB");
                                    return sink.write(body.data() + offset, body.size() - offset);
                                  });
  });
  storage.Start();
  service.Handle("POST", "/sdkgen/api/generator/android", [&](const RecordedRequest&) {
    drawnUntil("platform.");
    return JsonAnswer(R"({"job": {"id": "job-7", "url": ")" + storage.Url("/pets.zip") + R"("}})",
                      202);
  });
  service.Answer("GET", kJob, 200, kFinished);

  program.env().Set("CIRROVA_COLOR", "false");
  for (const bool only_stderr : {false, true}) {
    SCOPED_TRACE(only_stderr ? "only standard error is a terminal" : "standard output is one");
    pipe.emplace();
    drawn.clear();
    const ProgramResult result =
        program.RunWithSpinner({"generate", "https://specs.example.com/pets.json", "--android"},
                               pipe->write_fd(), only_stderr);
    pipe->CloseWrite();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(drawn.find(" Generating the 'pets' SDK for the android platform."), std::string::npos)
        << drawn;
    EXPECT_NE(
        drawn.find(" Generating the 'pets' SDK for the android platform. 100.0 kB / 200.0 kB"),
        std::string::npos)
        << drawn;
    EXPECT_TRUE(result.out.starts_with("The 'pets' SDK has been successfully generated"))
        << result.out;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace oxtel::testing

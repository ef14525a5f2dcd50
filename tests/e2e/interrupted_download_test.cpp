// The built executable, stopped by a signal in the middle of the archive's
// download: it leaves no temporary file behind and ends as the signal ends a
// process (a shell reports 128 + the signal's number).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_services.h"
#include "support/http_raw_server.h"
#include "support/session_fixture.h"
#include "support/temp_dir.h"

namespace oxtel::testing {
namespace {

namespace fs = std::filesystem;

// Starts `program` with `args` and exactly `env`, its standard streams on
// /dev/null; returns its process id.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& text : env) envp.push_back(const_cast<char*>(text.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, SIG_DFL);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The names in `directory` that start with `prefix`.
std::vector<std::string> NamesStartingWith(const fs::path& directory, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// Whether a temporary file of "pets.zip" has received bytes (it is fully
// set up by then).
bool DownloadWritten(const fs::path& directory) {
  for (const std::string& name : NamesStartingWith(directory, ".pets.zip.part-")) {
    std::error_code error;
    if (fs::file_size(directory / name, error) > 0 && !error) return true;
  }
  return false;
}

TEST(InterruptedDownloadTest, LeavesNoTemporaryFileAndEndsAsTheSignalDoes) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir home;
    // Half an archive, then silence until the test ends.
    RawServer storage([](const std::string&) {
      return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                          std::string("PK\x03\x04", 4) + std::string(5000, 'z'),
                      /*hold_open=*/true};
    });
    FakeService service;
    service.Answer("POST", "/sdkgen/api/generator/android", 202,
                   R"({"job": {"id": "j1", "url": ")" + storage.Url("/j1.zip") + R"("}})");
    service.Answer("GET", "/sdkgen/api/generator/j1/status", 200, R"({"status": "FINISHED"})");
    const std::string cf_home = WriteSessionFile(
        home.path() / "cf", {.target = service.Url(),
                             .access_token = "bearer " + MakeTestJwt("u", "n", "e"),
                             .space_guid = "s1"});
    const fs::path out = home.path() / "out";
    fs::create_directories(out);
    WriteFile(out / "pets.zip", "previous archive");

    const pid_t pid = Spawn(
        OXTEL_BINARY,
        {"generate", "https://specs.example.com/pets.json", "--android", "--output", out.string()},
        {"HOME=" + home.path().string(), "CF_HOME=" + cf_home});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!DownloadWritten(out) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(DownloadWritten(out)) << signal_number;
    ::kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << signal_number << ": wait status " << status;
    EXPECT_EQ(NamesStartingWith(out, ""), std::vector<std::string>{"pets.zip"}) << signal_number;
    EXPECT_EQ(ReadFile(out / "pets.zip"), "previous archive");
  }
}

}  // namespace
}  // namespace oxtel::testing

// The built executable, stopped by a signal in the middle of the archive's
// download or of its extraction: it leaves no temporary file or work
// directory behind, the SDK is either the earlier one or the complete new
// one, and it ends as the signal ends a process (a shell reports 128 + the
// signal's number).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_services.h"
#include "support/http_raw_server.h"
#include "support/session_fixture.h"
#include "support/subprocess.h"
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

// A zip archive of `files` small files at its top and pets/a.txt holding
// `content`, made by Python's zipfile.
std::string MakeArchive(const fs::path& scratch, int files, const std::string& content) {
  const std::string path = (scratch / "made.zip").string();
  const auto made = RunBinary("/usr/bin/python3",
                              {"-c",
                               "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    z.writestr('pets/a.txt', sys.argv[3])\n"
                               "    for i in range(int(sys.argv[2])):\n"
                               "        z.writestr(f'f{i:05d}.txt', 'x' * 200)\n",
                               path, std::to_string(files), content},
                              {});
  EXPECT_EQ(made.status, 0) << made.err;
  return ReadFile(path);
}

// Every file and directory below `root` (relative path to content, or
// "<dir>"), the archive left out.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    if (relative == "pets.zip") continue;
    tree[relative] = item.is_directory() ? "<dir>" : ReadFile(item.path());
  }
  return tree;
}

// A signal while the entries are written, and one while they are moved into
// place (the earlier extraction already set aside): afterwards no work
// directory is left, and the destination holds the earlier extraction as it
// was or the complete new one.
TEST(InterruptedUnzipTest, LeavesTheEarlierOrTheNewTreeAndNoWorkDirectory) {
  constexpr int kFiles = 20'000;
  struct Moment {
    const char* label;
    // Whether the run has come to the moment, seen in its work directory.
    std::function<bool(const fs::path& work)> reached;
  };
  const Moment moments[] = {
      {"while writing",
       [](const fs::path& work) {
         std::error_code error;
         return fs::exists(work / "tree" / "f00100.txt", error) &&
                !fs::exists(work / "earlier", error);
       }},
      {"while moving into place",
       [](const fs::path& work) {
         std::error_code error;
         return fs::exists(work / "earlier", error);
       }},
  };
  for (const Moment& moment : moments) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(moment.label) + ", signal " + std::to_string(signal_number));
      TempDir home;
      FakeService service;
      service.Answer("POST", "/sdkgen/api/generator/android", 202,
                     R"({"job": {"id": "j1", "url": ")" + service.Url("/j1.zip") + R"("}})");
      service.Answer("GET", "/sdkgen/api/generator/j1/status", 200, R"({"status": "FINISHED"})");
      service.Answer("GET", "/j1.zip", 200, MakeArchive(home.path(), 0, "earlier"),
                     "application/zip");
      const std::string cf_home = WriteSessionFile(
          home.path() / "cf", {.target = service.Url(),
                               .access_token = "bearer " + MakeTestJwt("u", "n", "e"),
                               .space_guid = "s1"});
      const fs::path out = home.path() / "out";
      fs::create_directories(out);
      const std::vector<std::string> args = {"generate",  "https://specs.example.com/pets.json",
                                             "--android", "--unzip",
                                             "--output",  out.string()};
      const std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                                      {"CF_HOME", cf_home}};
      ASSERT_EQ(RunBinary(OXTEL_BINARY, args, env).status, 0);
      const auto earlier = Tree(out);
      service.Answer("GET", "/j1.zip", 200, MakeArchive(home.path(), kFiles, "new"),
                     "application/zip");

      const pid_t pid =
          Spawn(OXTEL_BINARY, args, {"HOME=" + home.path().string(), "CF_HOME=" + cf_home});
      ASSERT_GT(pid, 0);
      bool reached = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!reached && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : NamesStartingWith(out, ".oxtel-unzip-")) {
          reached = reached || moment.reached(out / name);
        }
        if (!reached) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      EXPECT_TRUE(reached);
      ::kill(pid, signal_number);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);

      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
          << "wait status " << status;
      EXPECT_EQ(NamesStartingWith(out, ".oxtel-unzip-"), std::vector<std::string>{});
      const auto after = Tree(out);
      if (after != earlier) {
        // The complete new tree, and its manifest.
        EXPECT_EQ(after.size(), kFiles + 3u);
        EXPECT_EQ(after.at("pets/a.txt"), "new");
        EXPECT_EQ(after.count("f19999.txt"), 1u);
        EXPECT_NE(after.at(".oxtel-sdk-pets.json").find("f19999.txt"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace oxtel::testing

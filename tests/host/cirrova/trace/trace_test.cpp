#include "host/cirrova/trace/trace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace oxtel::host::trace {
namespace {

using oxtel::testing::ReadFile;
using oxtel::testing::TempDir;

TEST(NewLoggerTest, SettingChoosesTheDestination) {
  struct Case {
    const char* setting;
    bool traces;
  };
  const Case cases[] = {{"", false},    {"false", false}, {"FALSE", false}, {"False", false},
                        {"true", true}, {"TRUE", true},   {"True", true}};
  for (const Case& c : cases) {
    std::ostringstream err;
    const auto printer = NewLogger(c.setting, err);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(dynamic_cast<NullLogger*>(printer.get()) != nullptr, !c.traces) << c.setting;
    printer->Print("line");
    EXPECT_EQ(err.str(), c.traces ? "line\n" : "") << c.setting;
    if (auto* closer = dynamic_cast<Closer*>(printer.get())) {
      EXPECT_TRUE(closer->Close().has_value()) << c.setting;
      printer->Print("after close");
      EXPECT_EQ(err.str(), "line\n") << "a closed logger writes no more";
    }
  }
}

TEST(NewLoggerTest, OtherSettingsOpenExactlyThatPath) {
  TempDir dir;
  const std::string path = dir.Join("Trace.LOG");
  std::ostringstream err;
  const auto printer = NewLogger(path, err);
  printer->Print("first");
  auto* closer = dynamic_cast<Closer*>(printer.get());
  ASSERT_NE(closer, nullptr);
  ASSERT_TRUE(closer->Close().has_value());

  // The one file there has the name as given, in its letter case.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Trace.LOG"});
  EXPECT_EQ(ReadFile(path), "first\n");
  EXPECT_EQ(err.str(), "");
}

TEST(LoggerImplTest, LineBreakRules) {
  std::ostringstream err;
  loggerImpl logger(err);
  logger.Print("a");
  logger.Print("b\n");
  logger.Print("");
  logger.Printf("50% %s");
  logger.Printf("c\n\n");
  logger.Println("d");
  logger.Println("e\n");
  logger.Println("");
  EXPECT_EQ(err.str(), "a\nb\n\n50% %s\nc\n\nd\ne\n\n");
}

TEST(FileLoggerTest, AppendsToAnExistingFileCreatedWithMode0666) {
  TempDir dir;
  const std::string path = oxtel::testing::WriteFile(dir.path() / "trace.log", "old\n");
  std::ostringstream err;
  auto logger = NewFileLogger(path, err);
  logger->Printf("new");
  logger->Println("line");
  ASSERT_TRUE(logger->Close().has_value());
  EXPECT_EQ(ReadFile(path), "old\nnew\nline\n");

  // Lines after Close go nowhere, and the file cannot be closed twice.
  logger->Print("late");
  EXPECT_EQ(ReadFile(path), "old\nnew\nline\n");
  EXPECT_EQ(logger->Close().error().message, "close " + path + ": file already closed");

  const std::string created = dir.Join("created.log");
  const mode_t saved = ::umask(022);
  NewFileLogger(created, err)->Print("x");  // the destructor closes the file
  ::umask(saved);
  ASSERT_TRUE(std::filesystem::exists(created));
  if (const auto bits = oxtel::testing::PermissionBits(created)) {
    EXPECT_EQ(*bits, 0644u);
  }
  EXPECT_EQ(ReadFile(created), "x\n");
  EXPECT_EQ(err.str(), "");
}

TEST(FileLoggerTest, UnopenableFileFallsBackToStandardError) {
  TempDir dir;
  const std::string path = dir.Join("missing/trace.log");
  std::ostringstream err;
  auto logger = NewFileLogger(path, err);
  EXPECT_EQ(err.str(), "An error occurred when creating log file '" + path + "':\nopen " + path +
                           ": no such file or directory\n\n");
  logger->Print("still traced");
  // Closing the standard-error logger ends its lines; it closes once.
  EXPECT_TRUE(logger->Close().has_value());
  logger->Print("dropped");
  EXPECT_EQ(logger->Close().error().message, "close /dev/stderr: file already closed");
  EXPECT_TRUE(err.str().ends_with("\n\nstill traced\n"));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("missing")));
}

TEST(LoggerImplTest, ConcurrentLinesStayWhole) {
  TempDir dir;
  std::ostringstream err;
  loggerImpl stream_logger(err);
  auto file_logger = NewFileLogger(dir.Join("trace.log"), err);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const std::string payload(64, 'x');
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          const std::string line = std::to_string(t) + ":" + payload;
          stream_logger.Print(line);
          file_logger->Println(line);
        }
      });
    }
  }
  ASSERT_TRUE(file_logger->Close().has_value());
  for (const std::string& text : {err.str(), ReadFile(dir.Join("trace.log"))}) {
    std::vector<std::string> lines = util::Split(text, "\n");
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
      ASSERT_EQ(line.size(), 2 + payload.size()) << line;
      EXPECT_EQ(line.substr(1), ":" + payload);
    }
  }
}

TEST(LoggerTest, ProcessWideLoggerStartsAsNullPrinter) {
  ASSERT_NE(Logger, nullptr);
  EXPECT_NE(dynamic_cast<NullLogger*>(Logger.get()), nullptr);
}

}  // namespace
}  // namespace oxtel::host::trace

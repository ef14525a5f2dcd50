// Diagnostic trace lines: nowhere, to standard error or appended to a file,
// as the trace setting says.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "util/os/handle.h"
#include "util/result.h"

namespace oxtel::host::trace {

// Receives trace texts that callers have already formatted. Implementations
// are safe to call from several threads at once.
class Printer {
 public:
  virtual ~Printer() = default;
  // One line: `text`, plus "\n" unless it already ends with one.
  virtual void Print(std::string_view text) = 0;
  // Same as Print; named for callers that formatted `formatted` themselves.
  virtual void Printf(std::string_view formatted) = 0;
  // Same as Print: `text` (the values already joined by blanks), plus "\n"
  // unless it already ends with one.
  virtual void Println(std::string_view text) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  // Releases the destination; the error text is the finished message.
  virtual util::Status Close() = 0;
};

class PrinterCloser : public Printer, public Closer {};

// Drops everything.
class NullLogger : public Printer {
 public:
  void Print(std::string_view) override {}
  void Printf(std::string_view) override {}
  void Println(std::string_view) override {}
};

// A line logger without prefix or time stamp: each call is one write to its
// destination, serialised by a mutex. Write errors are ignored.
class loggerImpl : public PrinterCloser {
 public:
  // Writes to `out` (flushed after each line), which must outlive the
  // logger. Close closes the logger's use of `out`: later lines are dropped
  // and a second Close fails; `out` itself stays open for the process.
  explicit loggerImpl(std::ostream& out);
  ~loggerImpl() override;
  loggerImpl(const loggerImpl&) = delete;
  loggerImpl& operator=(const loggerImpl&) = delete;

  void Print(std::string_view text) override;
  void Printf(std::string_view formatted) override;
  void Println(std::string_view text) override;
  // Closes the log file, if this logger writes to one; later lines are
  // dropped. A second Close of a file logger fails.
  util::Status Close() override;

 private:
  friend std::shared_ptr<PrinterCloser> NewFileLogger(const std::string& path,
                                                      std::ostream& standard_error);
  // Takes ownership of `file`, open on the file at `path`.
  loggerImpl(util::os::Handle file, std::string path);
  void output(std::string line);

  std::mutex mutex_;
  std::ostream* stream_ = nullptr;  // set for a stream logger
  bool streamClosed_ = false;       // a stream logger after Close
  util::os::Handle file_;           // set for a file logger until Close
  std::string path_;                // the file's path, for error texts
};

// The printer for a trace setting, compared without regard to ASCII case:
// "" and "false" give a NullLogger, "true" a loggerImpl on `standard_error`;
// anything else is a file path, passed unchanged to NewFileLogger.
// `standard_error` must outlive the returned printer.
std::shared_ptr<Printer> NewLogger(std::string_view setting, std::ostream& standard_error);

// A logger appending to `path` (opened read-write, created with mode 0666
// before umask). When the file cannot be opened, writes
// "An error occurred when creating log file '<path>':\n<error>\n\n" to
// `standard_error` and returns a logger on `standard_error` instead.
// `standard_error` must outlive the returned logger.
std::shared_ptr<PrinterCloser> NewFileLogger(const std::string& path, std::ostream& standard_error);

// `text` as a trace line may carry it when it is no HTTP exchange (a failure
// message, which may hold what a peer sent): secret fields and the user
// information of URLs hidden as in the exchanges (http::MaskSecrets).
std::string Masked(std::string_view text);

// The process-wide trace printer. Never null: a NullLogger until start-up
// assigns the printer of the trace setting; only start-up (before other
// threads exist) assigns it.
extern std::shared_ptr<Printer> Logger;

}  // namespace oxtel::host::trace

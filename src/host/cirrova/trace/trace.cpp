#include "host/cirrova/trace/trace.h"

#include <utility>

#include "host/common/http/secret_mask.h"
#include "util/os/file_system.h"
#include "util/strings.h"

namespace oxtel::host::trace {

std::shared_ptr<Printer> Logger = std::make_shared<NullLogger>();

std::string Masked(std::string_view text) { return http::MaskSecrets(text); }

loggerImpl::loggerImpl(std::ostream& out) : stream_(&out) {}

loggerImpl::loggerImpl(util::os::Handle file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

loggerImpl::~loggerImpl() = default;

void loggerImpl::output(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  const std::lock_guard lock(mutex_);
  if (streamClosed_) return;
  if (stream_ != nullptr) {
    stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_->flush();
    return;
  }
  // Opened for appending, so each write lands whole at the end, even with
  // other writers on the same file.
  if (file_) (void)util::os::Files().Write(file_, line);
}

void loggerImpl::Print(std::string_view text) { output(std::string(text)); }

void loggerImpl::Printf(std::string_view formatted) { output(std::string(formatted)); }

void loggerImpl::Println(std::string_view text) { output(std::string(text)); }

util::Status loggerImpl::Close() {
  const std::lock_guard lock(mutex_);
  if (stream_ != nullptr) {
    // The stream belongs to the process (standard error): closing it here
    // means this logger writes no more to it.
    if (streamClosed_) return util::Fail("close /dev/stderr: file already closed");
    streamClosed_ = true;
    return {};
  }
  if (!file_) return util::Fail("close " + path_ + ": file already closed");
  if (auto closed = util::os::Files().Close(file_); !closed) {
    return util::Fail(util::os::PathFailure("close", path_, closed.error()));
  }
  return {};
}

std::shared_ptr<Printer> NewLogger(std::string_view setting, std::ostream& standard_error) {
  const std::string lowered = util::ToLowerAscii(setting);
  if (lowered.empty() || lowered == "false") return std::make_shared<NullLogger>();
  if (lowered == "true") return std::make_shared<loggerImpl>(standard_error);
  return NewFileLogger(std::string(setting), standard_error);
}

std::shared_ptr<PrinterCloser> NewFileLogger(const std::string& path,
                                             std::ostream& standard_error) {
  auto file = util::os::Files().Open(
      path, {.access = util::os::Access::kReadWrite, .create = true, .append = true});
  if (file) return std::shared_ptr<loggerImpl>(new loggerImpl(std::move(*file), path));

  const std::string error = util::os::PathError("open", path, file.error());
  auto fallback = std::make_shared<loggerImpl>(standard_error);
  fallback->Printf("An error occurred when creating log file '" + path + "':\n" + error + "\n\n");
  return fallback;
}

}  // namespace oxtel::host::trace

#include "sdk/cirrova/trace/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sdk/common/http/tracing_transport.h"
#include "util/strings.h"

namespace oxtel::sdk::trace {

std::shared_ptr<Printer> Logger = std::make_shared<NullLogger>();

std::string Masked(std::string_view text) { return http::MaskSecrets(text); }

namespace {

// "<operation> <path>: <system error>", the system error in lower case as
// the host writes its file errors.
std::string fileError(std::string_view operation, const std::string& path, int error) {
  return std::string(operation) + " " + path + ": " + util::ToLowerAscii(std::strerror(error));
}

}  // namespace

loggerImpl::loggerImpl(std::ostream& out) : stream_(&out) {}

loggerImpl::loggerImpl(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

loggerImpl::~loggerImpl() {
  if (fd_ >= 0) ::close(fd_);
}

void loggerImpl::output(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  const std::lock_guard lock(mutex_);
  if (streamClosed_) return;
  if (stream_ != nullptr) {
    stream_->write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_->flush();
    return;
  }
  // O_APPEND makes each write land whole at the end, even with other writers
  // on the same file; the loop only covers short writes.
  std::string_view rest = line;
  while (fd_ >= 0 && !rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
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
  if (fd_ < 0) return util::Fail("close " + path_ + ": file already closed");
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return util::Fail(fileError("close", path_, errno));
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
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) return std::shared_ptr<loggerImpl>(new loggerImpl(fd, path));

  const std::string error = fileError("open", path, errno);
  auto fallback = std::make_shared<loggerImpl>(standard_error);
  fallback->Printf("An error occurred when creating log file '" + path + "':\n" + error + "\n\n");
  return fallback;
}

}  // namespace oxtel::sdk::trace

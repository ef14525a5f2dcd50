#include "plugin/main.h"

#include <atomic>
#include <cerrno>
#include <ostream>
#include <streambuf>

#include "host/cirrova/configuration/config_helpers/config_helpers.h"
#include "host/cirrova/configuration/core_config/config_repository.h"
#include "host/cirrova/terminal/color.h"
#include "host/cirrova/trace/trace.h"
#include "host/plugin/plugin.h"
#include "plugin/commands/command_metadata.h"
#include "plugin/i18n/detection/detection.h"
#include "plugin/i18n/i18n.h"
#include "plugin/sdk_gen_plugin.h"
#include "util/os/error.h"

namespace oxtel::plugin {
namespace {

// Process-wide values, in the order later steps depend on them.
void StartUp(const util::Environment& env, host::plugin::ProcessIo& io) {
  host::configuration::cirrovaTmpDir(env);
  // The host file is read once, for the locale and the trace setting; one
  // that cannot be read simply sets neither.
  auto config = host::configuration::core_config::NewCoreConfig(env, [](const std::string&) {});
  // The trace: CIRROVA_TRACE when set and not empty, else the host file's
  // setting ("true": standard error; a path: that file; else nothing).
  std::string trace = env.Value("CIRROVA_TRACE");
  if (trace.empty()) trace = config->Trace();
  host::trace::Logger = host::trace::NewLogger(trace, io.err);
  host::terminal::TerminalSupportsColors = io.stdout_is_terminal;
  host::terminal::InitColorSupport(env);
  i18n::SystemLocaleDetector detector(env);
  i18n::T.Set(i18n::Init(config->Locale(), detector));
  commands::InitCommandDefinitions();
}

// Standard output as the run writes to it: every write and flush goes
// straight to the buffer of the real stream (nothing is held here), and the
// errno of the first one that fails is kept, since the stream's state alone
// does not say why it failed and errno is long overwritten when the run ends.
class WriteErrorRecorder final : public std::streambuf {
 public:
  explicit WriteErrorRecorder(std::streambuf* target) : target_(target) {}

  // The errno of the first failed write or flush; 0 when none failed.
  int error() const { return error_.load(); }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    errno = 0;
    const int_type written = target_->sputc(traits_type::to_char_type(ch));
    if (traits_type::eq_int_type(written, traits_type::eof())) record();
    return written;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    errno = 0;
    const std::streamsize written = target_->sputn(text, count);
    if (written < count) record();
    return written;
  }

  int sync() override {
    errno = 0;
    const int result = target_->pubsync();
    if (result != 0) record();
    return result;
  }

 private:
  // A stream that fails without saying why counts as an I/O error.
  void record() {
    int none = 0;
    error_.compare_exchange_strong(none, errno != 0 ? errno : EIO);
  }

  std::streambuf* target_;
  std::atomic<int> error_{0};
};

// The status once standard output is flushed: a write that failed ends the
// run with status 1 and says why on standard error, except a closed pipe
// (the reader has gone, so there is no one to tell), which keeps `status`.
int CheckedOutput(int status, std::ostream& out, const WriteErrorRecorder& recorder,
                  std::ostream& err) {
  out.flush();
  const int error = recorder.error();
  if (error == 0 || error == EPIPE) return status;
  err << i18n::T("Error writing to standard output: {{.Error}}",
                 {{"Error", util::os::ErrorFromNumber(error).text}})
      << "\n";
  err.flush();
  return 1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, const util::Environment& env,
               host::plugin::ProcessIo& io) {
  WriteErrorRecorder recorder(io.out.rdbuf());
  std::ostream out(&recorder);
  host::plugin::ProcessIo run_io{io.in,        out,         io.err,   io.stdout_is_terminal,
                                 io.stdout_fd, io.stdin_fd, io.sleep, io.stderr_is_terminal,
                                 io.stderr_fd};
  StartUp(env, run_io);
  SdkGenPlugin plugin(run_io, env);
  const int status = host::plugin::Start(plugin, args, env, run_io);
  return CheckedOutput(status, out, recorder, io.err);
}

}  // namespace oxtel::plugin

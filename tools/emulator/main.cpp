// oxtel-emulator: serves the SDK generator service, the Cloud Foundry API
// and its token endpoint on a loopback address for trying the plugin
// without an account. Prints the address it serves on (with --session, then
// the lines that point a shell at the session it wrote), logs each request
// to standard error and stops on SIGTERM or SIGINT.
#include <pthread.h>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "emulator.h"
#include "session.h"

namespace {

// Command-line arguments fill one Options value, which the emulator is then built from, and the
// main thread does nothing but wait while background threads serve. The order of the steps
// matters: stop signals are blocked before threads exist, certificates are made before the
// emulator is built, and the session is written after the start, when the ports are known. Bad
// usage exits with 2, a failure while setting up or serving with 1, and a stop by signal with 0.
constexpr char kUsage[] =
    "usage: oxtel-emulator [--port N] [--address A] [--fixture FILE]\n"
    "                      [--tls-cert FILE --tls-key FILE [--tls-port N]]\n"
    "                      [--session DIR] [--polls-per-stage N] [--quiet]\n"
    "  --port N             port of the service and API listener (0, the default: a free one)\n"
    "  --address A          loopback address to listen on (default 127.0.0.1)\n"
    "  --fixture FILE       Cloud Foundry user, organization, spaces and apps (JSON)\n"
    "  --tls-cert/--tls-key PEM certificate and key of the HTTPS listener that serves\n"
    "                       the apps' OpenAPI documents\n"
    "  --tls-port N         port of the HTTPS listener (0, the default: a free one)\n"
    "  --session DIR        serve the apps' documents over HTTPS with a throw-away\n"
    "                       authority, write DIR/.cf/config.json (a session logged in\n"
    "                       to this emulator as the fixture's user, in its first space)\n"
    "                       and DIR/ca.pem (that authority), and print the two export\n"
    "                       lines that point a shell at them\n"
    "  --polls-per-stage N  status polls a job spends in NOT_STARTED, then in RUNNING (1)\n"
    "  --quiet              no request log\n";

// Returns a value from 0 to 65535, or ends the process with status 2, so callers need no error
// check.
int portNumber(std::string_view text) {
  int value = -1;
  try {
    std::size_t used = 0;
    value = std::stoi(std::string(text), &used);
    // stoi stops at the first character that is not a digit: "80x" gives 80 with used = 2, but the
    // size is 3, so the text is refused.
    if (used != text.size()) value = -1;
  } catch (const std::exception&) {
    // Text without a number, empty text and a number too large for int all throw, and end up in
    // the range check below as -1.
    value = -1;
  }
  if (value < 0 || value > 65535) {
    std::cerr << "oxtel-emulator: not a port number: " << text << "\n";
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  oxtel::emulator::Options options;
  options.log = &std::cerr;
  std::string session;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that needs a value but comes last matches no branch below, so a trailing "--port"
    // is reported as an unexpected argument.
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--quiet") {
      options.log = nullptr;
    } else if (has_value && arg == "--port") {
      options.port = portNumber(argv[++i]);
    } else if (has_value && arg == "--tls-port") {
      options.tls_port = portNumber(argv[++i]);
    } else if (has_value && arg == "--address") {
      options.address = argv[++i];
    } else if (has_value && arg == "--fixture") {
      options.fixture = argv[++i];
    } else if (has_value && arg == "--tls-cert") {
      options.tls_cert = argv[++i];
    } else if (has_value && arg == "--tls-key") {
      options.tls_key = argv[++i];
    } else if (has_value && arg == "--session") {
      session = argv[++i];
    } else if (has_value && arg == "--polls-per-stage") {
      options.polls_per_stage = portNumber(argv[++i]);
    } else {
      std::cerr << "oxtel-emulator: unexpected argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  // One of the two paths is enough to refuse.
  if (!session.empty() && (!options.tls_cert.empty() || !options.tls_key.empty())) {
    std::cerr << "oxtel-emulator: --session makes its own certificate; leave out --tls-cert and "
                 "--tls-key\n"
              << kUsage;
    return 2;
  }

  // The signals are taken by sigwait below, never by a server thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Threads inherit the mask of the thread that creates them, so this has to come before Start.
  // sigwait also needs the signals blocked, or their default action would end the process without
  // Stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, writing to a connection the client has closed fails with an error
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::string session_ca;

  try {
    if (!session.empty()) {
      const oxtel::emulator::TlsMaterial tls = oxtel::emulator::MakeTlsMaterial(options.address);
      options.tls_cert_pem = tls.cert_pem;
      options.tls_key_pem = tls.key_pem;
      session_ca = tls.ca_pem;
    }
    oxtel::emulator::Emulator emulator(options);
    // Has to precede the Url calls below: with port 0 the real port is known only once the
    // listener is bound.
    emulator.Start();
    // Written before anything is printed, so that a session refused ends
    // the run with nothing on standard output.
    const std::string exports =
        session.empty()
            ? ""
            : oxtel::emulator::WriteSession(
                  session, oxtel::emulator::SessionFileText(emulator.Fixture(), emulator.Url()),
                  session_ca);
    std::cout << emulator.Url() << "\n";
    if (emulator.TlsPort() != 0) std::cout << emulator.TlsUrl() << "\n";
    // The flush matters because the process now blocks: a script reading through a pipe would
    // otherwise wait for lines still in the buffer.
    std::cout << exports << std::flush;
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // Waits for the serving threads, so the closing log line comes after their request lines.
    emulator.Stop();
    if (options.log != nullptr) *options.log << "oxtel-emulator: stopped\n";
  } catch (const std::exception& error) {
    std::cerr << "oxtel-emulator: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

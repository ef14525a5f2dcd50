// A local stand-in for the remote parties of the plugin, on one loopback
// address: the SDK generator service (validation, generation jobs, archive
// downloads), the Cloud Foundry API version 2 (apps of a space with paging,
// an app's environment, a user's spaces) with its token endpoint, and the
// OpenAPI documents the fixture's apps serve. It answers the requests the
// plugin sends and writes one log line per request, credentials masked.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "document.h"

namespace httplib {
class Server;
}

namespace oxtel::emulator {

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: a free port, chosen when started
  // The Cloud Foundry data (see examples/cloud_foundry.json); empty: a space-less user.
  std::filesystem::path fixture;
  // With both set, a second listener serves the apps' documents over HTTPS.
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  // The same as PEM texts (see MakeTlsMaterial), used when both are set and
  // the paths are not.
  std::string tls_cert_pem;
  std::string tls_key_pem;
  int tls_port = 0;  // 0: a free port
  // Status polls a job spends in NOT_STARTED and then in RUNNING.
  int polls_per_stage = 1;
  std::ostream* log = nullptr;  // one line per request; nullptr: no log
};

class Emulator {
 public:
  // Reads the fixture. Throws std::runtime_error when it cannot be read or
  // is not the expected JSON.
  explicit Emulator(Options options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Binds the listeners and serves from background threads. Throws
  // std::runtime_error when a port cannot be bound.
  void Start();
  // Stops serving and waits for the threads; safe to call twice.
  void Stop();

  int Port() const { return port_; }
  int TlsPort() const { return tls_port_; }  // 0 without TLS
  std::string Url() const;                   // http://address:port
  std::string TlsUrl() const;                // https://address:tls_port, or "" without TLS
  // The fixture as read (an empty object without one).
  const Json& Fixture() const;

  struct Job {
    std::string name;
    std::string platform;
    std::string archive;  // the zip, made at submission
    int polls = 0;
  };
  struct State;

 private:
  void route(httplib::Server& server, bool documents_only);
  void log(const std::string& line);

  Options options_;
  std::unique_ptr<State> state_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<httplib::Server> tls_server_;
  std::thread thread_;
  std::thread tls_thread_;
  int port_ = 0;
  int tls_port_ = 0;
  std::mutex log_mutex_;
};

// "Bearer abc" -> "Bearer ***": the scheme word stays, the credentials go.
std::string MaskAuthorization(const std::string& value);

}  // namespace oxtel::emulator

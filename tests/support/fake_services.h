// A scripted HTTP service on a loopback address that stands in for the SDK
// generator service, the Cloud Foundry API or any other remote party a client
// talks to. Tests script the answers per method and path and afterwards
// assert on the exact requests that arrived.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace oxtel::testing {

// One part of a multipart form, as the server library parsed it: `filename`
// is the text between the quotes of the part header, escapes left as sent.
struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;       // percent-decoded, without the query
  std::string target;     // the request line's target as sent: raw path and query
  std::string raw_query;  // the part of `target` after "?", as sent; empty without one
  std::multimap<std::string, std::string> query;  // decoded query parameters
  // By name in any letter case; the values of one name in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The raw bytes, except for a multipart form (Content-Type
  // multipart/form-data), whose parts come in `parts` and whose body is empty:
  // the server library does not hand such a body out unparsed.
  std::string body;
  std::vector<RecordedPart> parts;

  // The first value of header `name` (any letter case), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The first value of query parameter `name`, or "" when absent.
  std::string Query(std::string_view name) const;
};

// What the fake answers. Extra `headers` are added to the response as given.
struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// Computes an answer from the request; runs on the server's thread.
using FakeHandler = std::function<FakeAnswer(const RecordedRequest&)>;

// Answers with status 200 and `body` as JSON.
FakeAnswer JsonAnswer(std::string body, int status = 200);

// Thread safety: scripting and reading the record may happen while the
// server thread is answering; every member takes the fake's lock.
class FakeService {
 public:
  // Plain HTTP on `address` (any 127.x.y.z), started on construction.
  explicit FakeService(std::string address = "127.0.0.1");
  // HTTPS presenting the PEM certificate at `cert_path` with `key_path`.
  FakeService(const std::string& cert_path, const std::string& key_path,
              std::string address = "127.0.0.1");
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Queues an answer for `method` (upper case) + `path` (exact, decoded,
  // without query). Queued answers of one route are used in order; the last
  // one keeps repeating once the others are spent.
  void Answer(std::string_view method, std::string_view path, FakeAnswer answer);
  void Answer(std::string_view method, std::string_view path, int status, std::string body,
              std::string content_type = "application/json");
  // Queues a computed answer, taking its turn like a fixed one.
  void Handle(std::string_view method, std::string_view path, FakeHandler handler);

  // The base URL ("http://127.0.0.1:<port>") followed by `path`.
  std::string Url(std::string_view path = "") const;

  // Every request received so far, in order of arrival (unscripted ones too).
  std::vector<RecordedRequest> Requests() const;
  // Those of `method` + `path` only.
  std::vector<RecordedRequest> RequestsTo(std::string_view method, std::string_view path) const;
  std::size_t RequestCount() const;

  // The body of the 404 answer to a route that no test scripted.
  static constexpr std::string_view kUnscriptedBody = "fake service: no answer scripted";

 private:
  struct Route {
    std::vector<FakeHandler> answers;
    std::size_t served = 0;  // answers given so far
  };
  void Install();
  FakeAnswer Serve(const RecordedRequest& request);

  std::unique_ptr<LoopbackServer> server_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Route, std::less<>> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace oxtel::testing

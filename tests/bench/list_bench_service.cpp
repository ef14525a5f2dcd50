// The loopback stand-in that scripts/bench_list.sh times `list --url`
// against: a Cloud Foundry API with one space of APPS applications over
// PAGES pages that doubles as the generator service, and a TLS server for
// the applications' documents. Every answer is held back DELAY_MS.
//
// Usage: oxtel_list_bench_service APPS PAGES DELAY_MS CF_HOME
// Writes a logged-in session for the API into CF_HOME/.cf/config.json and
// prints one line "<api URL> <documents URL> <CA certificate path>", then
// answers each line "stats" on standard input with
// "requests=<n> most_in_flight=<n> api_connections=<n> docs_connections=<n>";
// ends at EOF.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/http_tls.h"
#include "support/session_fixture.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::ordered_json;
using oxtel::testing::LoopbackServer;

constexpr char kAppsPath[] = "/v2/spaces/bench-space/apps";
// The Cloud Foundry API's own content type. cpp-httplib compresses answers
// typed exactly "application/json", with brotli at its slowest setting when
// the client accepts it: 3-9 ms of the stand-in's CPU on top of every 25 ms
// answer, which the two cores of a benchmark machine share with the client.
constexpr char kJson[] = "application/json;charset=utf-8";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: oxtel_list_bench_service APPS PAGES DELAY_MS CF_HOME\n";
    return 2;
  }
  const int apps = std::stoi(argv[1]);
  const int pages = std::stoi(argv[2]);
  const auto delay = std::chrono::milliseconds(std::stoi(argv[3]));
  const int perPage = (apps + pages - 1) / pages;

  oxtel::testing::TempDir dir;
  const auto certificates = oxtel::testing::MakeTestCertificates(dir.path());
  LoopbackServer api;
  LoopbackServer docs(certificates.cert_path, certificates.key_path);
  std::atomic<long> requests = 0;
  for (LoopbackServer* server : {&api, &docs}) {
    server->server().set_keep_alive_max_count(100000);
    server->server().set_keep_alive_timeout(30);
    // The server writes a response's head and body separately: with Nagle's
    // algorithm the body would wait for the client's delayed ACK (40 ms on
    // Linux) on every request after a connection's first.
    server->server().set_tcp_nodelay(true);
  }
  std::atomic<int> inFlight = 0;
  std::atomic<int> mostInFlight = 0;
  const auto hold = [&] {
    ++requests;
    const int now = ++inFlight;
    for (int most = mostInFlight.load(); most < now;) {
      if (mostInFlight.compare_exchange_weak(most, now)) break;
    }
    std::this_thread::sleep_for(delay);
    --inFlight;
  };

  api.server().Get(kAppsPath, [&](const httplib::Request& request, httplib::Response& response) {
    hold();
    const int page = request.has_param("page") ? std::stoi(request.get_param_value("page")) : 1;
    ordered_json resources = ordered_json::array();
    for (int i = (page - 1) * perPage; i < std::min(apps, page * perPage); ++i) {
      resources.push_back(
          {{"metadata", {{"guid", "g" + std::to_string(i)}}},
           {"entity",
            {{"name", "app-" + std::to_string(i)}, {"state", "STARTED"}, {"buildpack", "java"}}}});
    }
    ordered_json body = {{"total_results", apps},
                         {"total_pages", pages},
                         {"next_url", nullptr},
                         {"resources", resources}};
    if (page < pages)
      body["next_url"] = std::string(kAppsPath) + "?page=" + std::to_string(page + 1);
    response.set_content(body.dump(), kJson);
  });
  std::string route;  // known once the documents server has its port
  api.server().Get(
      R"(/v2/apps/([^/]+)/env)", [&](const httplib::Request& request, httplib::Response& response) {
        hold();
        const ordered_json body = {
            {"environment_json", {{"OPENAPI_SPEC", "/" + request.matches[1].str() + ".json"}}},
            {"application_env_json", {{"VCAP_APPLICATION", {{"application_uris", {route}}}}}}};
        response.set_content(body.dump(), kJson);
      });
  api.server().Post("/sdkgen/api/validate", [&](const httplib::Request&,
                                                httplib::Response& response) {
    hold();
    response.set_content(R"({"status": "PASS", "details": {"errors": [], "warnings": []}})", kJson);
  });
  docs.server().Get(R"(/[^/]+\.json)", [&](const httplib::Request&, httplib::Response& response) {
    hold();
    response.set_content(R"({"openapi": "3.0.0", "paths": {}})", kJson);
  });
  docs.Start();
  route = docs.Url().substr(std::string("https://").size());
  api.Start();
  oxtel::testing::WriteSessionFile(
      argv[4],
      {.target = api.Url(),
       .access_token = "bearer " + oxtel::testing::MakeTestJwt("u1", "bench", "b@example.com"),
       .space_guid = "bench-space",
       .space_name = "bench"});

  std::cout << api.Url() << " " << docs.Url() << " " << certificates.ca_path << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stats") {
      std::cout << "requests=" << requests.load() << " most_in_flight=" << mostInFlight.load()
                << " api_connections=" << api.ConnectionCount()
                << " docs_connections=" << docs.ConnectionCount() << std::endl;
    }
  }
}

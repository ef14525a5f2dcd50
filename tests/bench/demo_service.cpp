// A scripted stand-in generator service on 127.0.0.1 that the bundling
// benchmark (`./dev bench-bundle`, scripts/bench_bundle.sh) validates
// against: documents pass a toy rule, URLs pass when they name the petstore.
// Prints its base URL on one line, then serves until killed. With
// DEMO_SERVICE_SAVE set, the document of each upload or text request is also
// written to the file it names, over the one before (the benchmark keeps the
// bundles it measures that way).
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>

#include "support/fake_services.h"

namespace {

using oxtel::testing::FakeAnswer;
using oxtel::testing::JsonAnswer;
using oxtel::testing::RecordedRequest;

constexpr char kPass[] = R"({"status": "PASS", "details": {"errors": [], "warnings": []}})";

// A document passes when it names its OpenAPI version and has paths.
bool LooksComplete(const std::string& document) {
  return document.find("openapi") != std::string::npos &&
         document.find("paths") != std::string::npos;
}

FakeAnswer Verdict(const std::string& document) {
  if (const char* save = std::getenv("DEMO_SERVICE_SAVE"); save != nullptr && *save != '\0') {
    std::ofstream(save, std::ios::binary | std::ios::trunc) << document;
  }
  if (LooksComplete(document)) return JsonAnswer(kPass);
  return JsonAnswer(R"({"status": "FAIL", "details": {"errors": [{"path": "/paths",)"
                    R"( "keyword": "required"}], "warnings": []}})");
}

}  // namespace

int main() {
  oxtel::testing::FakeService service;
  service.Handle("POST", "/sdkgen/api/validate", [](const RecordedRequest& request) {
    const std::string url = request.Query("url");
    if (url.find("petstore") != std::string::npos) return JsonAnswer(kPass);
    return JsonAnswer(R"({"message": "The document at the URL could not be read."})", 503);
  });
  service.Handle("POST", "/sdkgen/api/validate/upload", [](const RecordedRequest& request) {
    return Verdict(request.parts.empty() ? "" : request.parts.front().content);
  });
  service.Handle("POST", "/sdkgen/api/validate/raw",
                 [](const RecordedRequest& request) { return Verdict(request.body); });
  std::cout << service.Url() << std::endl;
  std::promise<void>().get_future().wait();  // until killed
}

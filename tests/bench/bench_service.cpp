// A lean stand-in generator service for `./dev bench`: it reads each upload
// to its end without keeping it and passes every document, so that the
// benchmark measures the client. Prints its base URL on one line, then
// serves until killed; the size of each upload's content (a form's parts
// without their headers) goes to standard error.
#include <httplib.h>

#include <cstddef>
#include <iostream>

int main() {
  httplib::Server server;
  server.Post("/sdkgen/api/validate/upload", [](const httplib::Request& request,
                                                httplib::Response& response,
                                                const httplib::ContentReader& read) {
    std::size_t bytes = 0;
    const auto count = [&bytes](const char*, std::size_t length) {
      bytes += length;
      return true;
    };
    if (request.is_multipart_form_data()) {
      read([](const httplib::MultipartFormData&) { return true; }, count);
    } else {
      read(count);
    }
    std::cerr << "upload " << bytes << " bytes of content" << std::endl;
    // Not "application/json": cpp-httplib would compress that
    // with brotli at its slowest setting for a client that
    // accepts it, as the plugin does and `curl -F` does not.
    response.set_content(R"({"status": "PASS", "details": {}})", "application/json;charset=utf-8");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::cout << "http://127.0.0.1:" << port << std::endl;
  server.listen_after_bind();
}

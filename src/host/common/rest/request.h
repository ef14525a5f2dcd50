// One JSON-over-HTTP request, described step by step and turned into a
// transport request by Build. Requests are built fresh for each call.
#pragma once

#include <concepts>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/common/http/transport.h"
#include "util/json_record.h"
#include "util/result.h"

namespace oxtel::host::rest {

// A file sent in a multipart body.
struct File {
  std::string Name;  // the file name the server sees
  // Read when the request is built; an input file stream is closed after
  // reading. Null sends an empty part.
  std::shared_ptr<std::istream> Content;
  std::string Type;  // media type; "" sends application/octet-stream
};

// `name` in canonical header form: the first letter and every letter after a
// "-" upper-cased, the others lower-cased ("content-type" -> "Content-Type").
// A name holding a byte that no header name may hold is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// The value of an "Authorization" header line for HTTP Basic authentication:
// "Basic " and the Base64 (standard alphabet, padded) of "<user>:<password>".
std::string BasicAuthorization(std::string_view user, std::string_view password);

// Values a request body can be encoded from as JSON.
template <class T>
concept JsonBody =
    json::Record<T> || json::JsonDom<T> || json::IsVector<T>::value || json::IsStringMap<T>::value;

// A request under construction. The chaining operations return the request
// itself, so a request reads as one expression:
//   auto request = rest::Request(url).Method("POST").Field("a", "1");
// Not thread-safe; copies share the streams of their files and body.
class Request {
 public:
  // A GET of `rawUrl`.
  explicit Request(std::string rawUrl);

  Request& Method(std::string method);
  // Adds a header line; the name is put in canonical form first.
  Request& Add(std::string_view name, std::string value);
  // Replaces every line of that name with this one (canonical form first).
  Request& Set(std::string_view name, std::string value);
  // Appends a query parameter; see Build.
  Request& Query(std::string name, std::string value);
  // Appends a form field, sent in the order of the calls.
  Request& Field(std::string name, std::string value);
  // Appends a file under form field `fieldName`.
  Request& File(std::string fieldName, rest::File file);

  // The body, when neither files nor form fields were added: bytes or a text
  // sent unchanged, a stream read when the request is built, or any value
  // with a JSON form, encoded now.
  Request& Body(std::string bytes);
  Request& Body(const char* text) { return Body(std::string(text)); }
  Request& Body(std::shared_ptr<std::istream> stream);
  template <JsonBody T>
  Request& Body(const T& value) {
    return setJsonBody(json::EncodeCompact(value));
  }

  // The header lines set so far, in the order they were first set.
  const std::vector<http::Header>& Header() const { return header_; }

  // The transport request:
  // - URL: the raw URL; with query parameters, the URL's own query and the
  //   added parameters together, sorted by name (stably, so the values of a
  //   name keep their order) and form-encoded again. A URL that does not
  //   parse fails with `parse "<url>": <cause>` (credentials left out);
  // - body, first match: files -> multipart/form-data with the files in the
  //   order added, then the form fields as plain parts; form fields ->
  //   application/x-www-form-urlencoded; else the body value ("Invalid JSON
  //   request: <cause>" when it had no JSON form). The Content-Type that a
  //   multipart or form body needs replaces one set by the caller;
  // - all header lines.
  // Reading a file or body stream consumes it: build a request once. A
  // stream that fails while being read fails the build.
  util::Result<http::Request> Build() const;

 private:
  struct JsonText {
    std::string text;
    bool valid = true;
  };
  Request& setJsonBody(std::string text);
  util::Result<std::string> buildUrl() const;

  std::string method_ = "GET";
  std::string rawUrl_;
  std::vector<http::Header> header_;
  std::vector<http::FormField> queryParams_;
  std::vector<http::FormField> formParams_;
  std::vector<std::pair<std::string, rest::File>> files_;
  std::variant<std::monostate, std::string, std::shared_ptr<std::istream>, JsonText> body_;
};

}  // namespace oxtel::host::rest

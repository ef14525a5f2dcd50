// The OpenAPI validator client: asks the SDK generator service whether an
// OpenAPI document is fit for SDK generation. The document travels as a URL
// the service fetches itself, as an uploaded file, or as text the plugin
// fetched from the user's own machine.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/common/http/transport.h"
#include "util/result.h"

namespace oxtel::plugin::api {

// Each validating operation succeeds when the service answers 200 with the
// verdict "PASS"; otherwise its error is the finished, translated and partly
// coloured message for the user; the service's words in it have been made
// safe to print (util::SafeText). `token` is the whole Authorization value
// and never appears in a message. Calls block the caller's thread.
class OpenAPIValidator {
 public:
  virtual ~OpenAPIValidator() = default;

  // POSTs `rawSpec` as it is, labelled `contentType`, to /sdkgen/api/validate/raw.
  // Taken by value so that a caller can move a large document in.
  virtual util::Status ValidateOpenAPIDefinitionFromLocalHost(std::string rawSpec,
                                                              std::string_view contentType,
                                                              std::string_view token) = 0;
  // POSTs to /sdkgen/api/validate with `openAPIURL` as the one query value
  // "url" and an empty body.
  virtual util::Status ValidateOpenAPIDefinitionFromURL(std::string_view openAPIURL,
                                                        std::string_view token) = 0;
  // Uploads the file at `filePath` to /sdkgen/api/validate/upload as the form
  // file "file" named by `filePath` exactly as given; a regular file is read
  // from disk while it is sent. A file that cannot be read fails before
  // anything is sent. When no answer arrives, the
  // error list is also written as one line to the client's output.
  virtual util::Status ValidateOpenAPIDefinitonFromFile(std::string_view filePath,
                                                        std::string_view token) = 0;
  // Uploads `content` exactly as ValidateOpenAPIDefinitonFromFile uploads
  // the file at `filePath` (same name, form field and content type), without
  // reading the file: for a document the caller rewrote, such as a bundle.
  virtual util::Status ValidateOpenAPIDefinitionText(std::string_view filePath, std::string content,
                                                     std::string_view token) = 0;
  // True when a plain GET of `openAPIURL` (sent without `token`) answers 200
  // and the service then passes the document at that URL.
  virtual bool ValidateOpenAPIExistsAndValidate(std::string_view openAPIURL,
                                                std::string_view token) = 0;
};

// Called with every answer the service gives to a validating request, on
// the thread that sent it, before the verdict is read from it.
using AnswerObserver = std::function<void(const sdk::http::Response&)>;

// A client of the service at `apiURL` (no trailing slash; paths are appended
// to it as they are) that sends through `transport`. `out` is standard
// output; it must outlive the client. The client keeps no state between
// calls; `observer`, when set, sees the service's answers.
std::shared_ptr<OpenAPIValidator> NewOpenAPIValidator(
    std::string apiURL, std::shared_ptr<sdk::http::Transport> transport, std::ostream& out,
    AnswerObserver observer = {});

// The message for an answer that did not pass: `status` and `body` are the
// service's answer and `errors` the texts of what went wrong reading it (the
// body's decoding error, if any). 200 shows the verdict and the details, 400
// the parse errors, 500 and 503 the service's message; a 400, 500 or 503
// body that is not the expected record gives the internal-error message with
// `errors`; any other status gives "An unexpected error occurred." untranslated.
std::string getErrorMessageFromValidateResponse(long status, std::string_view body,
                                                const std::vector<std::string>& errors);

// `data` laid out with four blanks of indent per level, one member or element
// per line, ": " after keys, empty containers kept as {} and []; texts and
// numbers are copied as they are. "" when `data` is not one JSON value.
std::string printFormattedJSON(std::string_view data);

}  // namespace oxtel::plugin::api

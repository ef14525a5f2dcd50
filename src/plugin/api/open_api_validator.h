// The OpenAPI validator client: asks the SDK generator service whether an
// OpenAPI document is fit for SDK generation. The document travels as a URL
// the service fetches itself, as an uploaded file, or as text the plugin
// fetched from the user's own machine.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/common/http/transport.h"
#include "util/result.h"

namespace oxtel::plugin::api {

// What one validation request came to: the service's verdict on the
// document (it passed, or it is not valid), or no verdict at all. A verdict
// is a 200 answer whose status is "PASS" or "FAIL", or a 400 whose body is
// the parse-error record with a message or errors in it. Anything else gives
// no verdict: a document that cannot be read, a request that got no answer
// (a body over the limit included), another status, a 200 with another
// status or a body that does not decode. Reads like util::Status: true
// (has_value) exactly when the document passed; otherwise error() is the
// finished message.
class ValidationOutcome {
 public:
  static ValidationOutcome Passed() { return ValidationOutcome(true, true, {}); }
  static ValidationOutcome NotValid(std::string message) {
    return ValidationOutcome(false, true, std::move(message));
  }
  static ValidationOutcome NoVerdict(std::string message) {
    return ValidationOutcome(false, false, std::move(message));
  }

  bool has_value() const { return passed_; }
  explicit operator bool() const { return passed_; }
  // The finished message when the document did not pass; empty otherwise.
  const std::string& error() const { return message_; }
  // True when the service judged the document, whether or not it passed.
  bool IsVerdict() const { return verdict_; }

 private:
  ValidationOutcome(bool passed, bool verdict, std::string message)
      : passed_(passed), verdict_(verdict), message_(std::move(message)) {}

  bool passed_;
  bool verdict_;
  std::string message_;
};

// Each validating operation passes when the service answers 200 with the
// verdict "PASS"; otherwise its message is the finished, translated and
// partly coloured message for the user; the service's words in it have been
// made safe to print (util::SafeText). `token` is the whole Authorization
// value and never appears in a message. Calls block the caller's thread.
class OpenAPIValidator {
 public:
  virtual ~OpenAPIValidator() = default;

  // POSTs `rawSpec` as it is, labelled `contentType`, to /sdkgen/api/validate/raw.
  // Taken by value so that a caller can move a large document in.
  virtual ValidationOutcome ValidateOpenAPIDefinitionFromLocalHost(std::string rawSpec,
                                                                   std::string_view contentType,
                                                                   std::string_view token) = 0;
  // POSTs to /sdkgen/api/validate with `openAPIURL` as the one query value
  // "url" and an empty body.
  virtual ValidationOutcome ValidateOpenAPIDefinitionFromURL(std::string_view openAPIURL,
                                                             std::string_view token) = 0;
  // Uploads the file at `filePath` to /sdkgen/api/validate/upload as the form
  // file "file" named by `filePath` exactly as given; a regular file is read
  // from disk while it is sent. A file that cannot be read fails before
  // anything is sent.
  virtual ValidationOutcome ValidateOpenAPIDefinitonFromFile(std::string_view filePath,
                                                             std::string_view token) = 0;
  // Uploads `content` exactly as ValidateOpenAPIDefinitonFromFile uploads
  // the file at `filePath` (same name, form field and content type), without
  // reading the file: for a document the caller rewrote, such as a bundle.
  virtual ValidationOutcome ValidateOpenAPIDefinitionText(std::string_view filePath,
                                                          std::string content,
                                                          std::string_view token) = 0;
  // True when a plain GET of `openAPIURL` (sent without `token`) answers 200
  // and the service then passes the document at that URL.
  virtual bool ValidateOpenAPIExistsAndValidate(std::string_view openAPIURL,
                                                std::string_view token) = 0;
};

// Called with every answer the service gives to a validating request, on
// the thread that sent it, before the verdict is read from it.
using AnswerObserver = std::function<void(const host::http::Response&)>;

// The document a validating request carried, as it was sent: `body` (the
// request's own, shared and not copied) holds it at [offset, offset + size).
// Only requests that send a text have one: the upload of a file read from
// disk while it is sent has none.
struct SentDocumentText {
  host::http::Body body;
  std::size_t offset = 0;
  std::size_t size = 0;
  std::string_view text() const { return std::string_view(*body).substr(offset, size); }
};

// Called with the document of every validating request that sends a text,
// once it has been sent.
using SentObserver = std::function<void(const SentDocumentText&)>;

// A client of the service at `apiURL` (no trailing slash; paths are appended
// to it as they are) that sends through `transport`. It prints nothing and
// keeps no state between calls; `observer`, when set, sees the service's
// answers, and `sent` the documents sent as text.
std::shared_ptr<OpenAPIValidator> NewOpenAPIValidator(
    std::string apiURL, std::shared_ptr<host::http::Transport> transport,
    AnswerObserver observer = {}, SentObserver sent = {});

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

/*
 * Asks a remote service to judge an OpenAPI document and turns the answer into a pass, a not-valid
 * result or no verdict. An operation builds its request with `post`, attaches the document or its
 * address, and sends it through `sendObserved`, which decodes the body and shows the answer to the
 * observer. `verdict` then sorts the outcome and, when an answer arrived without passing, takes
 * the wording from getErrorMessageFromValidateResponse, which decodes the body afresh. When a text
 * was sent, the sent-observer runs after the answer observer and before the verdict.
 */
#include "plugin/api/open_api_validator.h"

#include <optional>
#include <utility>

#include "host/cirrova/terminal/color.h"
#include "host/common/file_helpers/file_helpers.h"
#include "host/common/http/encoding.h"
#include "plugin/api/document_upload.h"
#include "plugin/api/list_form.h"
#include "plugin/i18n/i18n.h"
#include "plugin/models/sdk_generator.h"
#include "util/json_decode.h"
#include "util/json_record.h"
#include "util/strings.h"

namespace oxtel::plugin::api {
namespace {

using host::terminal::Colorize;
using host::terminal::ColorizeBold;
using host::terminal::kBlue;
using host::terminal::kRed;
using host::terminal::kWhite;

constexpr std::string_view kVerdictPass = "PASS";
constexpr std::string_view kVerdictFail = "FAIL";

// What one request gave: the answer, if any arrived, and what went wrong on
// the way (the transport's error, or the answer body's decoding error).
struct Outcome {
  std::optional<host::http::Response> response;
  std::vector<std::string> errors;
  models::OpenAPIValidatorResponse verdict;
};

// Sends once through the transport and decodes whatever body comes back, whatever its status.
// Without an answer `response` stays empty and `errors` holds the transport's message; an answer
// that does not decode keeps both its response and the decoding error.
Outcome send(host::http::Transport& transport, const host::http::Request& request) {
  Outcome outcome;
  auto response = transport.Send(request);
  if (!response) {
    outcome.errors.push_back(std::move(response.error().message));
    return outcome;
  }
  if (auto decoded = json::DecodeJson(response->body, outcome.verdict); !decoded) {
    outcome.errors.push_back(std::move(decoded.error().message));
  }
  // Moved only now, because the decoding above still reads the body out of `response`.
  outcome.response = std::move(*response);
  return outcome;
}

host::http::Request post(std::string url, std::string_view token) {
  host::http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.retry = host::http::RetryKind::kSafe;  // a validation changes nothing on the service
  request.headers.push_back({"Authorization", std::string(token)});
  return request;
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Starts a new line indented by four blanks per level, so depth 2 gives eight.
void newline(std::string& out, int depth) {
  out += '\n';
  for (int i = 0; i < depth; ++i) out += "    ";
}

class openAPIValidator final : public OpenAPIValidator {
 public:
  openAPIValidator(std::string apiURL, std::shared_ptr<host::http::Transport> transport,
                   AnswerObserver observer, SentObserver sent)
      : apiURL_(std::move(apiURL)),
        transport_(std::move(transport)),
        observer_(std::move(observer)),
        sent_(std::move(sent)) {}

  ValidationOutcome ValidateOpenAPIDefinitionFromLocalHost(std::string rawSpec,
                                                           std::string_view contentType,
                                                           std::string_view token) override {
    auto request = post(apiURL_ + "/sdkgen/api/validate/raw", token);
    request.headers.push_back({"Content-Type", std::string(contentType)});
    // Taken before the move below, after which `rawSpec` no longer tells its length.
    const std::size_t size = rawSpec.size();
    request.body = std::move(rawSpec);
    Outcome outcome = sendObserved(request);
    // The offset is 0 because the body is the document and nothing else. This runs even when no
    // answer came, since it does not look at `outcome`.
    if (sent_) sent_({request.body, 0, size});
    return verdict(std::move(outcome), false);
  }

  ValidationOutcome ValidateOpenAPIDefinitionFromURL(std::string_view openAPIURL,
                                                     std::string_view token) override {
    auto request = post(apiURL_ + "/sdkgen/api/validate", token);
    request.headers.push_back({"Content-Type", "application/json"});
    request.query.push_back({"url", std::string(openAPIURL)});
    return verdict(sendObserved(request), false);
  }

  ValidationOutcome ValidateOpenAPIDefinitonFromFile(std::string_view filePath,
                                                     std::string_view token) override {
    auto request = post(apiURL_ + "/sdkgen/api/validate/upload", token);
    // A file that cannot be attached ends the call here, so no request goes out and neither
    // observer is called.
    if (auto attached = attachDocumentFile(request, std::string(filePath)); !attached) {
      return ValidationOutcome::NoVerdict(std::move(attached.error().message));
    }
    return verdict(sendObserved(request), true);
  }

  ValidationOutcome ValidateOpenAPIDefinitionText(std::string_view filePath, std::string content,
                                                  std::string_view token) override {
    auto request = post(apiURL_ + "/sdkgen/api/validate/upload", token);
    // The size must be read before `content` is moved into the request. The returned offset is
    // where the document starts within the body, since the upload form surrounds it; the two
    // together let the sent-observer find the text again.
    const std::size_t size = content.size();
    const std::size_t offset =
        attachDocumentText(request, std::string(filePath), std::move(content));
    Outcome outcome = sendObserved(request);
    if (sent_) sent_({request.body, offset, size});
    return verdict(std::move(outcome), true);
  }

  bool ValidateOpenAPIExistsAndValidate(std::string_view openAPIURL,
                                        std::string_view token) override {
    // Built without `post`, so it carries no Authorization header, and sent directly, so the
    // observer does not see the document's own server answering. The validating request that
    // follows does go through `sendObserved`.
    host::http::Request request;
    request.url = std::string(openAPIURL);
    auto response = transport_->Send(request);
    if (!response || response->status != 200) return false;
    return ValidateOpenAPIDefinitionFromURL(openAPIURL, token).has_value();
  }

 private:
  Outcome sendObserved(const host::http::Request& request) {
    Outcome outcome = send(*transport_, request);
    // The observer gets the answer whatever its status, but is not called when the transport
    // failed, as there is nothing to show.
    if (observer_ && outcome.response) observer_(*outcome.response);
    return outcome;
  }

  // The upload's catalogue entry names its placeholder differently from the
  // others, hence `upload`.
  static ValidationOutcome verdict(Outcome outcome, bool upload) {
    // No answer at all: `errors` then holds the transport's message. SafeText works on the words
    // before the colour is put round them.
    if (!outcome.response) {
      std::string errors = Colorize(util::SafeText(ListForm(outcome.errors)), kRed);
      if (upload) {
        return ValidationOutcome::NoVerdict(i18n::T(
            "An unexpected error occurred.\nError: {{.ERROR}}", {{"ERROR", std::move(errors)}}));
      }
      return ValidationOutcome::NoVerdict(i18n::T(
          "An unexpected error occurred.\nError: {{.Error}}", {{"Error", std::move(errors)}}));
    }
    const long status = outcome.response->status;
    if (status == 200 && outcome.verdict.Status == kVerdictPass) return ValidationOutcome::Passed();
    std::string message =
        getErrorMessageFromValidateResponse(status, outcome.response->body, outcome.errors);
    // Both results carry the same message; the choice only tells the caller whether the document
    // was judged. A 200 with FAIL is not valid, while a 200 with another status, or a 500, gives
    // no verdict.
    if (isVerdict(status, outcome.response->body, outcome)) {
      return ValidationOutcome::NotValid(std::move(message));
    }
    return ValidationOutcome::NoVerdict(std::move(message));
  }

  // A 200 whose record decoded with the status FAIL, or a 400 whose body is
  // the parse-error record with a message or errors in it; PASS is handled
  // before.
  static bool isVerdict(long status, std::string_view body, const Outcome& outcome) {
    // With an answer present, the one thing that can be in `errors` is the body's decoding error,
    // so an empty list means the record was read.
    if (status == 200) return outcome.errors.empty() && outcome.verdict.Status == kVerdictFail;
    if (status != 400) return false;
    // Decoded again because `send` read the body as the validator record, not as the parse-error
    // record. A 400 whose record has neither message nor errors says nothing about the document
    // and gives no verdict.
    models::SdkGenParseError parseError;
    return json::DecodeJson(body, parseError).has_value() &&
           (!parseError.Message.empty() || !parseError.Errors.empty());
  }

  std::string apiURL_;
  std::shared_ptr<host::http::Transport> transport_;
  AnswerObserver observer_;
  SentObserver sent_;
};

}  // namespace

std::shared_ptr<OpenAPIValidator> NewOpenAPIValidator(
    std::string apiURL, std::shared_ptr<host::http::Transport> transport, AnswerObserver observer,
    SentObserver sent) {
  return std::make_shared<openAPIValidator>(std::move(apiURL), std::move(transport),
                                            std::move(observer), std::move(sent));
}

std::string getErrorMessageFromValidateResponse(long status, std::string_view body,
                                                const std::vector<std::string>& errors) {
  // Shared by the statuses whose body must be a given record. `errors` is used nowhere else, so it
  // matters only when that record cannot be read.
  const auto internalError = [&] {
    return i18n::T("An internal error has occurred:\n{{.ERROR}}",
                   {{"ERROR", Colorize(util::SafeText(ListForm(errors)), kWhite)}});
  };
  switch (status) {
    case 200: {
      // A body that is not JSON still shows the verdict row, empty.
      models::OpenAPIValidatorResponse response;
      (void)json::DecodeJson(body, response);
      // The details are encoded back to compact JSON and then laid out, so the indentation shown
      // does not depend on how the service spaced its body.
      return i18n::T(
          "Status: {{.STATUS}}\nDetails:{{.Details}}",
          {{"STATUS", ColorizeBold(util::SafeText(response.Status), kBlue)},
           {"Details",
            ColorizeBold(util::SafeText(printFormattedJSON(json::EncodeCompact(response.Details))),
                         kRed)}});
    }
    case 400: {
      models::SdkGenParseError parseError;
      if (!json::DecodeJson(body, parseError)) return internalError();
      return i18n::T(
          "There was an error parsing the OpenAPI:\n{{.MESSAGE}}\nList of errors "
          "returned:\n{{.ERRORS}}",
          {{"MESSAGE", ColorizeBold(util::SafeText(parseError.Message), kRed)},
           {"ERRORS", util::SafeText(ListForm(parseError.Errors))}});
    }
    case 500: {
      models::SdkGenErrorResponse serviceError;
      if (!json::DecodeJson(body, serviceError)) return internalError();
      return i18n::T("{{.MESSAGE}}", {{"MESSAGE", util::SafeText(serviceError.Message)}});
    }
    case 503: {
      models::SdkGenErrorResponse serviceError;
      if (!json::DecodeJson(body, serviceError)) return internalError();
      return i18n::T("Unable to validate the OpenAPI:\nError{{.MESSAGE}}",
                     {{"MESSAGE", ColorizeBold(util::SafeText(serviceError.Message), kRed)}});
    }
    default:
      // Deliberately not translated: the text is the same in every locale.
      return "An unexpected error occurred.";
  }
}

// One pass with a nesting depth and a pending-bracket flag. `{"a":[1,2],"b":{}}` opens at depth 0,
// puts "a" on its own line at depth 1, then 1 and 2 on lines at depth 2, closes the array at depth
// 1, keeps `{}` together, and closes the object at depth 0.
std::string printFormattedJSON(std::string_view data) {
  // The walk below does no checking of its own: it relies on this test for balanced brackets and
  // closed texts.
  if (!json::ParseJson(data)) return "";
  // The value is valid, so a plain walk over its bytes suffices: texts are
  // copied with their escapes, white space outside them is dropped except
  // after the value, and brackets are laid out around their contents.
  std::size_t begin = 0;
  while (begin < data.size() && isWhiteSpace(data[begin])) ++begin;
  // White space from here on is left out of the walk and appended unchanged at the end.
  std::size_t end = data.size();
  while (end > begin && isWhiteSpace(data[end - 1])) --end;

  std::string out;
  // Only an estimate to save reallocations; deeply nested data may outgrow it.
  out.reserve(data.size() * 2);
  int depth = 0;
  bool opened = false;  // a bracket was just written; indent once its content starts
  bool inText = false;
  bool escaped = false;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = data[i];
    if (inText) {
      out += c;
      if (escaped) {
        // A backslash covers exactly one character, so in `\"` the quote stays inside the text,
        // while in `\\"` the second backslash is used up and the quote ends it.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inText = false;
      }
      continue;
    }
    if (isWhiteSpace(c)) continue;
    // The indent is put off until the first content arrives, because only then is it known that
    // the container is not empty. The flag is cleared before the switch, so that in `[[1]]` the
    // inner bracket can set it again for itself.
    if (opened && c != '}' && c != ']') {
      opened = false;
      newline(out, ++depth);
    }
    switch (c) {
      case '{':
      case '[':
        opened = true;
        out += c;
        break;
      case ',':
        out += c;
        newline(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        // Still pending means nothing came between the brackets: the depth was not raised, so it
        // must not be lowered, and `{}` or `[]` stays on one line.
        if (opened) {
          opened = false;
        } else {
          newline(out, --depth);
        }
        out += c;
        break;
      case '"':
        inText = true;
        out += c;
        break;
      default:
        out += c;
    }
  }
  out.append(data.substr(end));
  return out;
}

}  // namespace oxtel::plugin::api

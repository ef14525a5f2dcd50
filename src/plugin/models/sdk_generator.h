// The JSON records exchanged with the SDK generator service: the job
// request, its answers, the job status and the validator's verdict. Plain
// values without behaviour: a caller creates an empty record, decodes a body
// into it with json::DecodeJson and owns it.
//
// Every field is declared, even those nobody reads, so that a decode error in
// one of them is reported the same way as in a field that matters.
//
// Types: text is std::string, integer is int (the decoder refuses fractions
// and values outside 32 bits), flag is bool. A list that a display encodes
// again with absent-versus-empty kept apart is std::optional<std::vector>;
// other lists are std::vector (absent and empty alike).
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/json_record.h"

namespace oxtel::plugin::models {

// Always encodes as an empty object.
struct Options {};
constexpr auto JsonMembers(std::type_identity<Options>) { return std::tuple{}; }

// The one request record: encodes compactly as
// {"name":...,"options":{},"swaggerUrl":...}.
struct SdkGeneratorJobDescriptor {
  std::string Name;
  models::Options Options;
  std::string OpenAPIURL;
};
constexpr auto JsonMembers(std::type_identity<SdkGeneratorJobDescriptor>) {
  using R = SdkGeneratorJobDescriptor;
  return std::tuple{json::Bind("name", &R::Name), json::Bind("options", &R::Options),
                    json::Bind("swaggerUrl", &R::OpenAPIURL)};
}

struct SdkGenJob {
  std::string ID;
  std::string URL;
  std::string Docs;
};
constexpr auto JsonMembers(std::type_identity<SdkGenJob>) {
  using R = SdkGenJob;
  return std::tuple{json::Bind("id", &R::ID), json::Bind("url", &R::URL),
                    json::Bind("docs", &R::Docs)};
}

struct Error {
  std::string Code;
  std::string Field;
  std::string Message;
  std::string Resource;
};
constexpr auto JsonMembers(std::type_identity<Error>) {
  using R = Error;
  return std::tuple{json::Bind("code", &R::Code), json::Bind("field", &R::Field),
                    json::Bind("message", &R::Message), json::Bind("resource", &R::Resource)};
}

struct SdkGenResponse {
  std::string Start;
  std::string Message;
  SdkGenJob Job;
  std::vector<Error> Errors;
};
constexpr auto JsonMembers(std::type_identity<SdkGenResponse>) {
  using R = SdkGenResponse;
  return std::tuple{json::Bind("start", &R::Start), json::Bind("message", &R::Message),
                    json::Bind("job", &R::Job), json::Bind("errors", &R::Errors)};
}

struct Message {
  std::string Message;
};
constexpr auto JsonMembers(std::type_identity<Message>) {
  return std::tuple{json::Bind("message", &Message::Message)};
}

// Status is one of NOT_STARTED, VALIDATING_SPEC, RUNNING, FINISHED, FAILED,
// VALIDATION_FAILED, NONEXISTENT, or anything else the service invents.
struct JobStatusResponse {
  std::vector<Message> Messages;
  std::string Status;
};
constexpr auto JsonMembers(std::type_identity<JobStatusResponse>) {
  using R = JobStatusResponse;
  return std::tuple{json::Bind("messages", &R::Messages), json::Bind("status", &R::Status)};
}

struct ValidateError {
  std::string Path;
  std::string Keyword;
};
constexpr auto JsonMembers(std::type_identity<ValidateError>) {
  using R = ValidateError;
  return std::tuple{json::Bind("path", &R::Path), json::Bind("keyword", &R::Keyword)};
}

struct Warning {
  std::string Message;
};
constexpr auto JsonMembers(std::type_identity<Warning>) {
  return std::tuple{json::Bind("message", &Warning::Message)};
}

// Shown to the user re-encoded: an absent list as null, an empty one as [].
struct Details {
  std::optional<std::vector<ValidateError>> Errors;
  std::optional<std::vector<Warning>> Warnings;
};
constexpr auto JsonMembers(std::type_identity<Details>) {
  using R = Details;
  return std::tuple{json::Bind("errors", &R::Errors), json::Bind("warnings", &R::Warnings)};
}

// Status "PASS" means the document is valid.
struct OpenAPIValidatorResponse {
  std::string Status;
  models::Details Details;
};
constexpr auto JsonMembers(std::type_identity<OpenAPIValidatorResponse>) {
  using R = OpenAPIValidatorResponse;
  return std::tuple{json::Bind("status", &R::Status), json::Bind("details", &R::Details)};
}

struct SdkGenErrorResponse {
  std::string Message;
  std::string CFInstance;
};
constexpr auto JsonMembers(std::type_identity<SdkGenErrorResponse>) {
  using R = SdkGenErrorResponse;
  return std::tuple{json::Bind("message", &R::Message), json::Bind("cfInstance", &R::CFInstance)};
}

struct ParseError {
  std::string Code;
  std::string Field;
  std::string Message;
  std::string Resource;
};
constexpr auto JsonMembers(std::type_identity<ParseError>) {
  using R = ParseError;
  return std::tuple{json::Bind("code", &R::Code), json::Bind("field", &R::Field),
                    json::Bind("message", &R::Message), json::Bind("resource", &R::Resource)};
}

// The service's answer (status 400) for a document it could not parse.
struct SdkGenParseError {
  std::string Message;
  std::string CFInstance;
  std::vector<ParseError> Errors;
};
constexpr auto JsonMembers(std::type_identity<SdkGenParseError>) {
  using R = SdkGenParseError;
  return std::tuple{json::Bind("message", &R::Message), json::Bind("cfInstance", &R::CFInstance),
                    json::Bind("errors", &R::Errors)};
}

}  // namespace oxtel::plugin::models

// The documents the commands print with --json: one JSON document on
// standard output and nothing else, with stable snake_case member names.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/http/transport.h"
#include "plugin/api/cloud_foundry.h"
#include "plugin/commands/validate_problems.h"

namespace oxtel::plugin::commands {

// The switch that asks a command for its JSON document.
inline constexpr std::string_view kJsonFlag = "json";

// Writes `document` to `out` with two blanks of indent per level, members
// in their order, then a line feed, and flushes; texts are escaped as
// util::JsonWriter escapes them (C1 controls included, bytes that are not
// valid UTF-8 as U+FFFD).
void WriteJsonDocument(std::ostream& out, const nlohmann::ordered_json& document);

// list: {"space": <name>, "apps": [{"name", "state", "runtime",
// "document_url" (text or null), "valid" (true, false, or null where no
// verdict was sought: the application does not run, or its document could
// not be had), "reason" (why the document could not be had: no
// OPENAPI_SPEC, or the URL and why it did not answer; null otherwise)},
// ...]} in the table's order; "apps" is empty for a space without
// applications. State and runtime are the table's texts.
nlohmann::ordered_json ListDocument(std::string_view space, const api::SpaceAppListing& listing);

// How validate reached the document.
enum class ValidateRoute { kFile, kURL, kLocal, kApp, kStdin };

// validate: {"location": <as typed>, "route": "file" | "url" | "local" |
// "app" | "stdin", "valid": <the service's verdict>, "details": <the
// service's answer as JSON, or null when it is no JSON>, "message": <why the
// document is not valid, or null>, "problems": [{"severity": "error" |
// "warning", "keyword" (null for a warning), "message" (null for an error
// of the verdict), "pointer" (the place in "file"), "file", "line",
// "column"}, ...] in the answer's order, null where unknown}. Only a verdict
// has a document: a check that gave none is a failure of the command.
nlohmann::ordered_json ValidateDocument(std::string_view location, ValidateRoute route, bool valid,
                                        const std::optional<host::http::Response>& answer,
                                        const std::optional<std::string>& message,
                                        const std::vector<Problem>& problems = {});

// What --unzip changed since the last generation, by the manifests'
// files: paths relative to the directory unpacked into.
struct GenerateChanges {
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::vector<std::string> removed;
};

// generate: {"sdk_name", "platform", "job_id", "archive" (the archive's
// path), "unzipped_to" (the directory unpacked into, or null without
// --unzip), "changes" ({"added", "changed", "removed"}: lists of paths,
// after an extraction that replaced an earlier one; null otherwise)}.
nlohmann::ordered_json GenerateDocument(std::string_view sdkName, std::string_view platform,
                                        std::string_view jobID, std::string_view archive,
                                        const std::optional<std::string>& unzippedTo,
                                        const std::optional<GenerateChanges>& changes = {});

}  // namespace oxtel::plugin::commands

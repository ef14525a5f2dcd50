// The reports of `validate --format` that CI systems read: workflow
// commands that annotate the files (github), a SARIF 2.1.0 log (sarif) and a
// JUnit XML report (junit), each made of a verdict's problems.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/commands/validate_problems.h"

namespace oxtel::plugin::commands {

// The flag that asks validate for a report, and its values.
inline constexpr std::string_view kFormatFlag = "format";
enum class ReportFormat { kGithub, kSarif, kJunit };

// The format named `name` ("github", "sarif", "junit"), or std::nullopt.
std::optional<ReportFormat> ParseReportFormat(std::string_view name);

// One workflow command per problem, each on its own line: "::error
// file=F,line=L,col=C::TEXT" for a located error, "::warning ..." for a
// warning, "::error::TEXT" without a location; the values escaped as the
// workflow syntax requires (%, CR and LF in texts, also ":" and "," in
// properties).
std::string GithubReport(const std::vector<Problem>& problems);

// A SARIF 2.1.0 log: one run of the tool "oxtel-sdk-gen" at `version`,
// columns counted in code points, one result per problem with its level,
// message and `ruleId` (the keyword, none for a warning), and a physical
// location (the file as a URI reference relative to the current directory,
// or the URL) with the start line and column, when it has a location.
nlohmann::ordered_json SarifLog(const std::vector<Problem>& problems, std::string_view version);

// A JUnit XML report: one test suite "oxtel-sdk-gen validate" with one test
// case, the document `location` (as typed), a failure element per error
// (its text, its keyword as type, and its place) and the warnings as the
// case's standard output; `failures` counts the failure elements. Texts that
// XML 1.0 cannot hold become U+FFFD.
std::string JunitReport(const std::vector<Problem>& problems, std::string_view location);

}  // namespace oxtel::plugin::commands

/*
 * Renders a list of problems as workflow commands, a SARIF log or JUnit XML. ParseReportFormat
 * picks the format, and each report function makes one pass over the problems in their given
 * order, with IsError separating errors from the rest. Each output has its own escaping rules, so
 * text goes through the matching helper exactly once, at the point where it is added. The
 * functions only build values and write nothing themselves.
 */
#include "plugin/commands/ci_report.h"

#include <cctype>
#include <string_view>

#include "util/utf8.h"

namespace oxtel::plugin::commands {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kToolName = "oxtel-sdk-gen";

// A workflow command's message: %, CR and LF escaped; a property's value
// also ":" and ",".
std::string WorkflowEscape(std::string_view text, bool property) {
  std::string out;
  for (const char c : text) {
    // Escaping in a single pass keeps the "%" of an added escape from being escaped again: "50%\n"
    // becomes "50%25%0A".
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else if (property && c == ':') {
      out += "%3A";
    } else if (property && c == ',') {
      out += "%2C";
    } else {
      out += c;
    }
  }
  return out;
}

// `file` as a URI reference: a path relative to the current directory, or
// the URL it is; bytes a URI cannot hold percent-encoded.
std::string ArtifactUri(std::string_view file) {
  const bool url = file.find("://") != std::string_view::npos;
  constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  // In a URL these have their own meaning, and "%" may begin an escape already made: "a%20b" stays
  // as it is. In a file path they are plain characters, so the same text becomes "a%2520b" and "#"
  // becomes "%23".
  constexpr std::string_view kKeptInUrls = "?#[]%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : file) {
    // std::isalnum is undefined for negative values, which a plain char above 0x7F may have. The
    // 0x80 bound keeps out letters that a locale might add.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out += c;
    } else if (kKept.find(c) != std::string_view::npos ||
               (url && kKeptInUrls.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      // Works byte by byte, so a two-byte UTF-8 character gives two escapes: C3 A9 becomes
      // "%C3%A9".
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// `text` as XML 1.0 character data (or, with `attribute`, an attribute
// value in double quotes): markup characters as references, characters XML
// cannot hold as U+FFFD.
std::string XmlEscape(std::string_view text, bool attribute) {
  std::string out;
  while (!text.empty()) {
    const util::DecodedRune decoded = util::DecodeRune(text);
    const char32_t r = decoded.rune;
    // The loop ends only because each decoding consumes at least one byte of a text that is not
    // empty.
    text.remove_prefix(decoded.size);
    if (r == '&') {
      out += "&amp;";
    } else if (r == '<') {
      out += "&lt;";
    } else if (r == '>') {
      out += "&gt;";
    } else if (attribute && r == '"') {
      out += "&quot;";
    } else if (attribute && (r == '\n' || r == '\r' || r == '\t')) {
      // An XML parser turns a literal line break or tab in an attribute into a space; a reference
      // such as "&#10;" survives.
      out += "&#" + std::to_string(static_cast<unsigned>(r)) + ";";
    } else if ((r < 0x20 && r != '\n' && r != '\r' && r != '\t') || r == 0xFFFE || r == 0xFFFF) {
      util::AppendRune(out, util::kRuneError);
    } else {
      util::AppendRune(out, r);
    }
  }
  return out;
}

bool IsError(const Problem& problem) { return problem.severity == Problem::Severity::kError; }

}  // namespace

std::optional<ReportFormat> ParseReportFormat(std::string_view name) {
  if (name == "github") return ReportFormat::kGithub;
  if (name == "sarif") return ReportFormat::kSarif;
  if (name == "junit") return ReportFormat::kJunit;
  return std::nullopt;
}

std::string GithubReport(const std::vector<Problem>& problems) {
  std::string out;
  for (const Problem& problem : problems) {
    out += IsError(problem) ? "::error" : "::warning";
    // Without a location the command carries no properties, and the text follows directly.
    if (const auto& at = problem.location) {
      out += " file=" + WorkflowEscape(at->file, true) + ",line=" + std::to_string(at->line) +
             ",col=" + std::to_string(at->column);
    }
    out += "::" + WorkflowEscape(ProblemText(problem), false) + "\n";
  }
  return out;
}

nlohmann::ordered_json SarifLog(const std::vector<Problem>& problems, std::string_view version) {
  // Starts as an array so that a verdict without problems gives "results": [] and not null.
  Json results = Json::array();
  for (const Problem& problem : problems) {
    Json result;
    // A keyword on a warning is left out on purpose of the condition: only errors get a rule.
    if (IsError(problem) && problem.keyword) result["ruleId"] = *problem.keyword;
    result["level"] = IsError(problem) ? "error" : "warning";
    result["message"] = {{"text", ProblemText(problem)}};
    if (const auto& at = problem.location) {
      Json physical;
      physical["artifactLocation"] = {{"uri", ArtifactUri(at->file)}};
      physical["region"] = {{"startLine", at->line}, {"startColumn", at->column}};
      // The inner braces make an object, as their one element is a pair with a string key; the
      // explicit array makes the list that SARIF expects around it.
      result["locations"] = Json::array({{{"physicalLocation", std::move(physical)}}});
    }
    results.push_back(std::move(result));
  }
  Json run;
  run["tool"] = {{"driver", {{"name", kToolName}, {"version", version}}}};
  run["columnKind"] = "unicodeCodePoints";
  run["results"] = std::move(results);
  // The ordered JSON type keeps keys as inserted, so "$schema" and "version" come before the runs.
  Json log;
  log["$schema"] = "https://json.schemastore.org/sarif-2.1.0.json";
  log["version"] = "2.1.0";
  log["runs"] = Json::array({std::move(run)});
  return log;
}

std::string JunitReport(const std::vector<Problem>& problems, std::string_view location) {
  // Collected apart, so that every failure element precedes the system-out element however errors
  // and warnings are mixed.
  std::string failures;
  std::string warnings;
  std::size_t count = 0;
  for (const Problem& problem : problems) {
    if (!IsError(problem)) {
      // A warning has no element of its own to hold its place, so a located one uses the line
      // form; an error puts its place in the body of its element.
      const std::string line = problem.location ? ProblemLine(problem) : ProblemText(problem);
      warnings += XmlEscape(line, false) + "\n";
      continue;
    }
    ++count;
    failures += "    <failure message=\"" + XmlEscape(ProblemText(problem), true) + "\"";
    if (problem.keyword) failures += " type=\"" + XmlEscape(*problem.keyword, true) + "\"";
    failures += ">";
    if (const auto& at = problem.location) {
      failures += XmlEscape(
          at->file + ":" + std::to_string(at->line) + ":" + std::to_string(at->column), false);
    }
    failures += "</failure>\n";
  }
  const std::string suite = "oxtel-sdk-gen validate";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The document is the one test, whatever the number of errors: three errors give tests="1"
  // failures="3".
  out += "<testsuite name=\"" + suite + "\" tests=\"1\" failures=\"" + std::to_string(count) +
         "\" errors=\"0\">\n";
  out += "  <testcase classname=\"" + suite + "\" name=\"" + XmlEscape(location, true) + "\"";
  // Warnings alone still need a body for their output, but leave the failure count at 0.
  if (failures.empty() && warnings.empty()) {
    out += "/>\n";
  } else {
    out += ">\n" + failures;
    // `warnings` was escaped line by line above; escaping it again would turn "&amp;" into
    // "&amp;amp;".
    if (!warnings.empty()) out += "    <system-out>" + warnings + "</system-out>\n";
    out += "  </testcase>\n";
  }
  out += "</testsuite>\n";
  return out;
}

}  // namespace oxtel::plugin::commands

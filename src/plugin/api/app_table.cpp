#include "plugin/api/app_table.h"

#include <optional>
#include <utility>
#include <variant>

#include "host/cirrova/terminal/color.h"
#include "plugin/api/cloud_foundry.h"
#include "plugin/api/open_api_validator.h"
#include "plugin/i18n/i18n.h"
#include "util/ordered_work.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace oxtel::plugin::api {
namespace {

using host::terminal::ColorizeBold;
using host::terminal::kCyan;
using host::terminal::kGreen;
using host::terminal::kMagenta;
using host::terminal::kRed;

// Matched exactly against the state in the application's record; the words shown to the user are
// translated separately.
constexpr std::string_view kStarted = "STARTED";
constexpr std::string_view kStopped = "STOPPED";

// Names of this many bytes or more are cut.
constexpr std::size_t kNameBytes = 30;
// 26 bytes and three dots make 29, so a cut ASCII name still leaves one blank in its 30-character
// column.
constexpr std::size_t kNameKeptBytes = 26;

struct Widths {
  std::size_t name, state, runtime, valid, url;
};
constexpr Widths kHeaderWidths{30, 13, 18, 11, 44};
// Less the 11 colour characters, the visible widths are 30, 24-11=13, 20 and 20-11=9. They add up
// to 72, as the header's 30+13+18+11 do, so the URL column starts at the same place in both.
constexpr Widths kRowWidths{30, 24, 20, 20, 44};
// The plain runtime width of 20 plus 11 colour characters.
constexpr std::size_t kUnknownRuntimeWidth = 31;

// Matching is case-sensitive, so two spellings are tried; `name` also serves as the message id for
// translation.
struct Runtime {
  std::string_view marker1;
  std::string_view marker2;
  std::string_view name;
};
// Tested in this order: "django" names GO because "go" comes before "python".
constexpr Runtime kRuntimes[] = {
    {"swift", "Swift", "Swift"},    {"java", "Java", "Java"}, {"node", "Node", "Node"},
    {".net", ".NET", "ASP.NET"},    {"go", "Go", "GO"},       {"php", "Php", "PHP"},
    {"python", "Python", "Python"}, {"ruby", "Ruby", "Ruby"}, {"tomcat", "Tomcat", "Tomcat"},
};

// `text` and blanks up to `width` characters; longer texts stay whole.
void appendCell(std::string& out, std::string_view text, std::size_t width) {
  // Counts code points instead of bytes: the check mark takes three bytes in UTF-8 but counts as
  // one character.
  std::size_t characters = 0;
  for (std::string_view rest = text; !rest.empty(); ++characters) {
    rest.remove_prefix(util::DecodeRune(rest).size);
  }
  out += text;
  // The comparison also guards the unsigned subtraction: 35 characters in a width of 30 would
  // otherwise wrap round to a huge count.
  if (characters < width) out.append(width - characters, ' ');
}

std::string unknownRuntime() { return ColorizeBold(i18n::T("Unknown"), kRed); }

// Length and cut are measured in bytes, unlike the padding. A 29-byte name stays whole, while a
// 30-byte one keeps its first 26 bytes. Cutting first means SafeText sees the very bytes that will
// be shown, even if the cut falls inside a character.
std::string nameCell(std::string_view name) {
  if (name.size() < kNameBytes) return util::SafeText(name);
  return util::SafeText(name.substr(0, kNameKeptBytes)) + "...";
}

std::string header(bool withURLs) {
  std::string line;
  appendCell(line, i18n::T("NAME"), kHeaderWidths.name);
  appendCell(line, i18n::T("STATE"), kHeaderWidths.state);
  appendCell(line, i18n::T("RUNTIME TYPE"), kHeaderWidths.runtime);
  appendCell(line, i18n::T("VALID"), kHeaderWidths.valid);
  if (withURLs) appendCell(line, i18n::T("OPEN API URL"), kHeaderWidths.url);
  // The line break belongs to the coloured text; renderAppTable adds none after the header.
  line += '\n';
  return i18n::T("{{.Header}}", {{"Header", ColorizeBold(line, kCyan)}});
}

// Looks up every application's document and verdict, a few at a time, and
// renders the table, or gives the error of the first application whose
// document URL cannot be determined.
util::Result<std::string> prettyPrintApps(OpenAPIValidator& validator,
                                          const std::vector<models::CFAppsResource>& apps,
                                          std::string_view apiURL, std::string_view token,
                                          host::http::Transport& transport, bool withURLs) {
  OXTEL_TRY_ASSIGN(auto rows, lookUpApps(validator, apps, apiURL, token, transport));
  return renderAppTable(apps, rows, withURLs);
}

}  // namespace

util::Result<std::vector<AppRow>> lookUpApps(OpenAPIValidator& validator,
                                             const std::vector<models::CFAppsResource>& apps,
                                             std::string_view apiURL, std::string_view token,
                                             host::http::Transport& transport) {
  std::vector<std::optional<util::Result<AppRow>>> outcomes(apps.size());
  util::RunInOrder(apps.size(), kAppLookupsInFlight, [&](std::size_t index) {
    const models::CFAppsResource& app = apps[index];
    auto document = findOpenAPIDocument(app, apiURL, token, transport);
    if (!document) {
      outcomes[index] = util::Fail(std::move(document.error()));
      return false;
    }
    AppRow row{.openAPIURL = openAPIEndpointText(*document), .document = std::move(*document)};
    // Only a document that answered at its URL goes to the validator; the
    // table marks the others as not valid without asking.
    const auto* found = std::get_if<AppDocumentURL>(&row.document);
    row.verdictSought = app.Entity.State == kStarted && found != nullptr;
    row.isValid = row.verdictSought &&
                  validator.ValidateOpenAPIDefinitionFromURL(found->url, token).has_value();
    outcomes[index] = std::move(row);
    return true;
  });

  std::vector<AppRow> rows;
  rows.reserve(apps.size());
  for (auto& outcome : outcomes) {
    // Every application before the first failure has its outcome.
    if (!outcome->has_value()) return util::Fail(std::move(outcome->error()));
    rows.push_back(std::move(**outcome));
  }
  return rows;
}

util::Result<std::string> prettyPrintAppsWithURLs(OpenAPIValidator& validator,
                                                  const std::vector<models::CFAppsResource>& apps,
                                                  std::string_view apiURL, std::string_view token,
                                                  host::http::Transport& transport) {
  return prettyPrintApps(validator, apps, apiURL, token, transport, true);
}

util::Result<std::string> prettyPrintAppsWithoutURLs(
    OpenAPIValidator& validator, const std::vector<models::CFAppsResource>& apps,
    std::string_view apiURL, std::string_view token, host::http::Transport& transport) {
  return prettyPrintApps(validator, apps, apiURL, token, transport, false);
}

std::string renderAppTable(const std::vector<models::CFAppsResource>& apps,
                           const std::vector<AppRow>& rows, bool withURLs) {
  std::string table = header(withURLs);
  // Made once, as the reference for spotting the coloured "Unknown" among the runtime texts below.
  const std::string unknown = unknownRuntime();
  // Stops at the shorter list, so a mismatch in length cannot read past the end.
  for (std::size_t i = 0; i < apps.size() && i < rows.size(); ++i) {
    const models::AppsEntity& entity = apps[i].Entity;
    const std::string runtime = getRuntime(entity.DetectedBuildpack, entity.Buildpack);
    appendCell(table, nameCell(entity.Name), kRowWidths.name);
    appendCell(table, getColorizedState(entity.State), kRowWidths.state);
    // The comparison covers the colour sequences and the translation too, so both sides must come
    // from unknownRuntime.
    appendCell(table, runtime, runtime == unknown ? kUnknownRuntimeWidth : kRowWidths.runtime);
    appendCell(table, getCharacter(rows[i].isValid), kRowWidths.valid);
    if (withURLs) appendCell(table, rows[i].openAPIURL, kRowWidths.url);
    table += '\n';
  }
  return table;
}

std::string getColorizedState(std::string_view state) {
  if (state == kStopped) return ColorizeBold(i18n::T("STOPPED"), kMagenta);
  if (state == kStarted) return ColorizeBold(i18n::T("STARTED"), kGreen);
  return ColorizeBold(i18n::T("UNKNOWN"), kRed);
}

std::string getRuntime(std::string_view detectedBuildpack, std::string_view buildpack) {
  // A non-empty `buildpack` wins even if it matches nothing: "custom" with a detected "java" gives
  // "Unknown".
  const std::string_view inspected = !buildpack.empty() ? buildpack : detectedBuildpack;
  if (inspected.empty()) return unknownRuntime();
  for (const Runtime& runtime : kRuntimes) {
    // The first entry that matches decides, so "java-tomcat" is reported as Java and never reaches
    // the Tomcat entry.
    if (util::Contains(inspected, runtime.marker1) || util::Contains(inspected, runtime.marker2)) {
      return i18n::TranslateMessage(runtime.name, {});
    }
  }
  return unknownRuntime();
}

// With colour on, either mark counts as 1+11=12 characters, which leaves 8 blanks in the
// 20-character cell.
std::string getCharacter(bool isValid) {
  return isValid ? ColorizeBold("\u2713", kGreen) : ColorizeBold("X", kMagenta);
}

}  // namespace oxtel::plugin::api

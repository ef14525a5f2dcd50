/*
 * Turns the results of the list, validate and generate commands into ordered JSON values and
 * writes such a value out as text. The builders only return a document and touch no stream;
 * WriteJsonDocument does the output. Members appear in the order they are assigned, so moving an
 * assignment changes what is printed. An unknown value becomes null instead of being left out,
 * which keeps the set of members the same for every result.
 */
#include "plugin/commands/json_output.h"

#include <variant>

#include "host/cirrova/terminal/color.h"
#include "plugin/api/app_table.h"
#include "plugin/commands/app_document.h"
#include "util/json_writer.h"

namespace oxtel::plugin::commands {
namespace {

using Json = nlohmann::ordered_json;

// A text, or null.
Json OrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Why the document of `app` could not be fetched, or null.
Json Reason(std::string_view app, const api::AppDocument& document) {
  // An empty problem text means there is nothing to explain, hence null.
  const std::string problem = appDocumentProblem(app, document);
  if (problem.empty()) return nullptr;
  return host::terminal::Decolorize(problem);
}

// The document URL `document` names, or null.
Json DocumentURL(const api::AppDocument& document) {
  // Two outcomes carry a URL: the one that was found and the one that did not answer. An
  // application can therefore show both a URL and a reason.
  if (const auto* found = std::get_if<api::AppDocumentURL>(&document)) return found->url;
  if (const auto* unanswered = std::get_if<api::UnansweredDocumentURL>(&document)) {
    return unanswered->url;
  }
  return nullptr;
}

std::string_view RouteName(ValidateRoute route) {
  switch (route) {
    case ValidateRoute::kFile:
      return "file";
    case ValidateRoute::kURL:
      return "url";
    case ValidateRoute::kLocal:
      return "local";
    case ValidateRoute::kApp:
      return "app";
    case ValidateRoute::kStdin:
      break;
  }
  // Reached by kStdin, and by any route that has no case above, which would then be named "stdin"
  // as well.
  return "stdin";
}

}  // namespace

void WriteJsonDocument(std::ostream& out, const nlohmann::ordered_json& document) {
  util::JsonWriter writer("  ");
  // The documents are made of texts, integers and booleans only.
  (void)writer.ValueInOrder(document);
  // The text is complete before the stream is touched, so the document goes out in one piece.
  out << writer.str() << '\n';
  out.flush();
}

nlohmann::ordered_json ListDocument(std::string_view space, const api::SpaceAppListing& listing) {
  Json apps = Json::array();
  // Any other outcome of the listing leaves `apps` an empty array, not null.
  if (const auto* found = std::get_if<api::AppListing>(&listing)) {
    // Row i belongs to application i. The shorter list sets the bound: 3 applications with 2 rows
    // give 2 entries.
    for (std::size_t i = 0; i < found->apps.size() && i < found->rows.size(); ++i) {
      const models::AppsEntity& entity = found->apps[i].Entity;
      const api::AppRow& row = found->rows[i];
      Json app;
      app["name"] = entity.Name;
      app["state"] = host::terminal::Decolorize(api::getColorizedState(entity.State));
      app["runtime"] =
          host::terminal::Decolorize(api::getRuntime(entity.DetectedBuildpack, entity.Buildpack));
      app["document_url"] = DocumentURL(row.document);
      // Without a sought verdict isValid says nothing, so null keeps "not checked" apart from
      // false.
      app["valid"] = row.verdictSought ? Json(row.isValid) : Json(nullptr);
      app["reason"] = Reason(entity.Name, row.document);
      apps.push_back(std::move(app));
    }
  }
  Json document;
  document["space"] = space;
  document["apps"] = std::move(apps);
  return document;
}

nlohmann::ordered_json ValidateDocument(std::string_view location, ValidateRoute route, bool valid,
                                        const std::optional<host::http::Response>& answer,
                                        const std::optional<std::string>& message,
                                        const std::vector<Problem>& problems) {
  Json details = nullptr;
  if (answer) {
    // The last argument turns exceptions off: a body that does not parse, an empty one included,
    // yields a discarded value, which the next line replaces with null.
    details = Json::parse(answer->body, nullptr, false);
    if (details.is_discarded()) details = nullptr;
  }
  Json document;
  document["location"] = location;
  document["route"] = RouteName(route);
  // Taken from the caller and not worked out from `problems`, so a valid document can still list
  // warnings.
  document["valid"] = valid;
  document["details"] = std::move(details);
  document["message"] = message ? Json(host::terminal::Decolorize(*message)) : Json(nullptr);
  Json listed = Json::array();
  for (const Problem& problem : problems) {
    const auto& at = problem.location;
    Json entry;
    entry["severity"] = problem.severity == Problem::Severity::kError ? "error" : "warning";
    entry["keyword"] = OrNull(problem.keyword);
    entry["message"] = OrNull(problem.message);
    // The four members of the place are filled or null together.
    entry["pointer"] = at ? Json(at->pointer) : Json(nullptr);
    entry["file"] = at ? Json(at->file) : Json(nullptr);
    entry["line"] = at ? Json(at->line) : Json(nullptr);
    entry["column"] = at ? Json(at->column) : Json(nullptr);
    listed.push_back(std::move(entry));
  }
  document["problems"] = std::move(listed);
  return document;
}

nlohmann::ordered_json GenerateDocument(std::string_view sdkName, std::string_view platform,
                                        std::string_view jobID, std::string_view archive,
                                        const std::optional<std::string>& unzippedTo,
                                        const std::optional<GenerateChanges>& changes) {
  Json document;
  document["sdk_name"] = sdkName;
  document["platform"] = platform;
  document["job_id"] = jobID;
  document["archive"] = archive;
  document["unzipped_to"] = OrNull(unzippedTo);
  // Three empty lists mean a comparison that found no difference; null means there were no changes
  // to report on.
  if (changes) {
    document["changes"] = {
        {"added", changes->added}, {"changed", changes->changed}, {"removed", changes->removed}};
  } else {
    document["changes"] = nullptr;
  }
  return document;
}

}  // namespace oxtel::plugin::commands

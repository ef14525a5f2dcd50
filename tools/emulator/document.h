// OpenAPI documents as the emulator sees them: JSON or YAML text read into one
// JSON value, and the structural checks whose findings the validation answer
// reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace oxtel::emulator {

// JSON values keep the order of their members, so that generated sources
// follow the document.
using Json = nlohmann::ordered_json;

// A document read from text. `ok` is false when the text is neither JSON nor
// YAML; `error` then says why (parser message with line and column).
struct ParsedDocument {
  bool ok = false;
  Json value;
  std::string error;
  bool is_json = false;  // read as JSON (else as YAML)
};

// Reads `text` as JSON, and failing that as YAML (the first document of the
// stream; anchors and aliases resolved, keys turned into text, plain scalars
// typed as null, booleans, integers, floats or text).
ParsedDocument ReadDocument(std::string_view text);

// One structural problem: `path` is a JSON pointer to the place, `keyword`
// names the rule that failed ("required", "type", "$ref").
struct Problem {
  std::string path;
  std::string keyword;
};

// What the checks found. Errors make the document unfit for generation;
// warnings do not.
struct Findings {
  std::vector<Problem> errors;
  std::vector<std::string> warnings;
};

// Checks a document read by ReadDocument: it is an object; it names its
// version in "openapi" or "swagger"; it has an "info" object and a "paths"
// object; every local reference ("$ref": "#/...") points at something in the
// document. Operations without an "operationId" are warned about.
Findings CheckDocument(const Json& document);

// One operation of a document, for the generated sources.
struct Operation {
  std::string method;  // upper case: GET, POST, ...
  std::string path;    // as in "paths": /pets/{id}
  std::string name;    // the operationId, or one made of method and path
  std::string summary;
};

// An operation group: the first tag of each operation, "default" without one.
struct TagGroup {
  std::string tag;
  std::vector<Operation> operations;
};

// The operations of `document` grouped by tag, tags in order of first use,
// operations in document order.
std::vector<TagGroup> GroupOperations(const Json& document);

}  // namespace oxtel::emulator

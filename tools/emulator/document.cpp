/*
 * Turns JSON or YAML text into one Json value, then checks that value and lists its operations by
 * tag. ReadDocument tries JSON first and falls back to libyaml, whose node tree convertNode copies
 * recursively into Json, so later steps need not know the source format. CheckDocument and
 * GroupOperations each work on that value alone, in either order. They share the set of HTTP
 * methods and the rule that makes up a name for an operation without an operationId, which keeps
 * the name in a warning equal to the one in the groups.
 */
#include "document.h"

#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <regex>
#include <set>

namespace oxtel::emulator {
namespace {

// Deep enough for any real document; an alias loop stops here.
constexpr int kMaxDepth = 256;

// The pattern has to cover the whole text, so 3.0.1 is not taken for a number and stays a string.
bool matches(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// Plain (unquoted) scalars take the types of the YAML core schema.
Json typedScalar(const std::string& text) {
  // A key with nothing after its colon arrives as an empty plain scalar and becomes null.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return nullptr;
  }
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  // Integers come before floats because the float pattern accepts bare digits too, and 42 has to
  // stay an integer.
  if (matches(text, "[-+]?[0-9]+")) {
    long long value = 0;
    // from_chars accepts a leading minus but no plus, so +7 is read from the 7 on. A number too
    // large for long long keeps its text.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) return value;
    return text;
  }
  if (matches(text, "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?")) {
    return std::stod(text);
  }
  return text;
}

// Frees the node tree on each way out of readYaml, early returns included.
struct YamlDocument {
  yaml_document_t document;
  ~YamlDocument() { yaml_document_delete(&document); }
};

// Fills `out` from `node`, calling itself one level deeper for children. False ends the whole
// conversion and may leave `out` half filled, so callers go by the result. libyaml resolves an
// alias to the node it names, so a node that contains itself would recurse without end but for the
// depth limit.
bool convertNode(yaml_document_t& document, yaml_node_t* node, int depth, Json& out) {
  if (node == nullptr || depth > kMaxDepth) return false;
  switch (node->type) {
    case YAML_SCALAR_NODE: {
      std::string text(reinterpret_cast<const char*>(node->data.scalar.value),
                       node->data.scalar.length);
      // The style decides the type: a plain 200 becomes a number, a quoted one stays text.
      out = node->data.scalar.style == YAML_PLAIN_SCALAR_STYLE ? typedScalar(text) : Json(text);
      return true;
    }
    case YAML_SEQUENCE_NODE: {
      out = Json::array();
      for (auto* item = node->data.sequence.items.start; item < node->data.sequence.items.top;
           ++item) {
        Json element;
        if (!convertNode(document, yaml_document_get_node(&document, *item), depth + 1, element)) {
          return false;
        }
        out.push_back(std::move(element));
      }
      return true;
    }
    case YAML_MAPPING_NODE: {
      out = Json::object();
      for (auto* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top;
           ++pair) {
        Json key;
        Json value;
        if (!convertNode(document, yaml_document_get_node(&document, pair->key), depth + 1, key) ||
            !convertNode(document, yaml_document_get_node(&document, pair->value), depth + 1,
                         value)) {
          return false;
        }
        // Json members need text as names, so other keys are written out as JSON: the plain
        // response key 200 becomes "200", just like its quoted form. A repeated key overwrites the
        // earlier value.
        out[key.is_string() ? key.get<std::string>() : key.dump()] = std::move(value);
      }
      return true;
    }
    default:
      return false;
  }
}

ParsedDocument readYaml(std::string_view text) {
  ParsedDocument result;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    result.error = "the YAML reader could not start";
    return result;
  }
  // Declared before `loaded`, so the document is freed first and the parser after it.
  std::unique_ptr<yaml_parser_t, decltype(&yaml_parser_delete)> guard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  YamlDocument loaded;
  if (!yaml_parser_load(&parser, &loaded.document)) {
    // libyaml counts lines and columns from 0, hence the added 1.
    result.error = std::string(parser.problem ? parser.problem : "not YAML") + " at line " +
                   std::to_string(parser.problem_mark.line + 1) + ", column " +
                   std::to_string(parser.problem_mark.column + 1);
    return result;
  }
  yaml_node_t* root = yaml_document_get_root_node(&loaded.document);
  // Text that is empty or holds only comments loads without an error but has no root node.
  if (root == nullptr) {
    result.error = "the document is empty";
    return result;
  }
  if (!convertNode(loaded.document, root, 0, result.value)) {
    result.error = "the YAML nests too deeply or refers to itself";
    return result;
  }
  result.ok = true;
  return result;
}

// Escapes one member name for a JSON pointer, where a bare slash would start a new step:
// /pets/{id} becomes ~1pets~1{id}. Going character by character keeps the ~ of a new ~1 from being
// escaped again.
std::string escapePointer(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Looks up what follows the # as a JSON pointer; # alone means the whole document. Text that is no
// pointer, such as #Pet, makes json_pointer throw and counts as unresolved.
bool resolves(const Json& document, const std::string& reference) {
  try {
    return document.contains(Json::json_pointer(reference.substr(1)));
  } catch (const Json::exception&) {
    return false;
  }
}

// Walks `node` while `document` stays the root that references are looked up in. `path` grows into
// the pointer reported with a finding, such as /paths/~1pets/get.
void checkReferences(const Json& document, const Json& node, const std::string& path, int depth,
                     Findings& findings) {
  if (depth > kMaxDepth) return;
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      const std::string here = path + "/" + escapePointer(key);
      // A string here is a reference and has nothing below it; any other value under this name is
      // walked like an ordinary member. References that do not start with # are left unchecked.
      if (key == "$ref" && value.is_string()) {
        const auto reference = value.get<std::string>();
        if (reference.starts_with("#") && !resolves(document, reference)) {
          findings.errors.push_back({here, "$ref"});
        }
        continue;
      }
      checkReferences(document, value, here, depth + 1, findings);
    }
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      checkReferences(document, node[i], path + "/" + std::to_string(i), depth + 1, findings);
    }
  }
}

// Lower case, as path items spell them. Their other members, such as parameters or summary, are
// not in the set and so are passed over.
const std::set<std::string>& httpMethods() {
  static const std::set<std::string> methods = {"get",     "put",  "post",  "delete",
                                                "options", "head", "patch", "trace"};
  return methods;
}

// getPets for GET /pets, getPetsById for GET /pets/{id}.
std::string nameFromMethodAndPath(const std::string& method, const std::string& path) {
  std::string name = method;
  // Separators are dropped and capitalize the next letter or digit: get with /pet-types/{id} gives
  // getPetTypesById.
  bool upper = true;
  for (char c : path) {
    if (c == '{') {
      name += "By";
      upper = true;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

}  // namespace

ParsedDocument ReadDocument(std::string_view text) {
  ParsedDocument result;
  // With exceptions turned off, a failed parse gives a discarded value, which is the signal to try
  // YAML.
  result.value = Json::parse(text, nullptr, false);
  if (!result.value.is_discarded()) {
    result.ok = true;
    result.is_json = true;
    return result;
  }
  return readYaml(text);
}

Findings CheckDocument(const Json& document) {
  Findings findings;
  if (!document.is_object()) {
    findings.errors.push_back({"", "type"});
    return findings;
  }
  if (!document.contains("openapi") && !document.contains("swagger")) {
    findings.errors.push_back({"/openapi", "required"});
  }
  for (const char* member : {"info", "paths"}) {
    if (!document.contains(member)) {
      findings.errors.push_back({std::string("/") + member, "required"});
    } else if (!document[member].is_object()) {
      // The const lookup needs an existing member, so contains has to be asked first.
      findings.errors.push_back({std::string("/") + member, "type"});
    }
  }
  checkReferences(document, document, "", 0, findings);
  if (document.contains("paths") && document["paths"].is_object()) {
    for (const auto& [path, item] : document["paths"].items()) {
      if (!item.is_object()) continue;
      for (const auto& [method, operation] : item.items()) {
        if (!httpMethods().contains(method) || !operation.is_object()) continue;
        if (!operation.contains("operationId")) {
          std::string upper = method;
          for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          findings.warnings.push_back("Operation " + upper + " " + path +
                                      " has no operationId; its SDK method is named " +
                                      nameFromMethodAndPath(method, path) + ".");
        }
      }
    }
  }
  return findings;
}

std::vector<TagGroup> GroupOperations(const Json& document) {
  std::vector<TagGroup> groups;
  if (!document.is_object() || !document.contains("paths") || !document["paths"].is_object()) {
    return groups;
  }
  for (const auto& [path, item] : document["paths"].items()) {
    if (!item.is_object()) continue;
    for (const auto& [method, operation] : item.items()) {
      if (!httpMethods().contains(method) || !operation.is_object()) continue;
      Operation entry;
      for (char c : method) {
        entry.method += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      entry.path = path;
      entry.name = operation.contains("operationId") && operation["operationId"].is_string()
                       ? operation["operationId"].get<std::string>()
                       : nameFromMethodAndPath(method, path);
      if (operation.contains("summary") && operation["summary"].is_string()) {
        entry.summary = operation["summary"].get<std::string>();
      }
      std::string tag = "default";
      if (operation.contains("tags") && operation["tags"].is_array() &&
          !operation["tags"].empty() && operation["tags"][0].is_string()) {
        tag = operation["tags"][0].get<std::string>();
      }
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const TagGroup& g) { return g.tag == tag; });
      if (group == groups.end()) {
        groups.push_back({tag, {}});
        // push_back may move the vector's elements, so the iterator is taken anew.
        group = std::prev(groups.end());
      }
      group->operations.push_back(std::move(entry));
    }
  }
  return groups;
}

}  // namespace oxtel::emulator

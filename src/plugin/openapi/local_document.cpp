/*
 * Fetches a document from the user's machine and settles whether it is sent on as JSON or YAML.
 * getSpecFromLocalhost turns a transport error or a bad status into a message, then picks the
 * content type from the URL and the body. Both body tests read the text without building a tree;
 * the YAML one walks libyaml's events and tracks the anchors itself.
 */
#include "plugin/openapi/local_document.h"

#include <yaml.h>

#include <nlohmann/json.hpp>

#include <set>
#include <utility>

#include "host/cirrova/terminal/color.h"
#include "plugin/i18n/i18n.h"
#include "util/strings.h"

namespace oxtel::plugin::openapi {

using i18n::T;

namespace {

// The libyaml parser owns buffers that must be released on every path.
class YamlParser {
 public:
  // libyaml reads `text` in place, so its bytes must outlive the parser. When initialization
  // fails, no input is set and the destructor deletes nothing.
  explicit YamlParser(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) == 1;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
    }
  }
  ~YamlParser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  bool ready() const { return ready_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ready_ = false;
};

}  // namespace

std::string answeredWithStatus(long status) {
  return T("the server answered with status {{.Status}}", {{"Status", std::to_string(status)}});
}

std::string unretrievableDocument(std::string_view url, std::string_view reason) {
  return T("Unable to retrieve the Swagger definition from URL '{{.Path}}':\n{{.Error}}",
           {{"Path", host::terminal::ColorizeBold(url, host::terminal::kBlue)},
            {"Error", host::terminal::Colorize(reason, host::terminal::kWhite)}});
}

util::Result<LocalSpec> getSpecFromLocalhost(std::string_view url,
                                             host::http::Transport& transport) {
  host::http::Request request;
  request.url = std::string(url);
  request.max_body_bytes = kMaxLocalDocumentBytes;
  auto response = transport.Send(request);
  if (!response) return util::Fail(unretrievableDocument(url, response.error().message));
  // An error page is no document: the service would only report its syntax.
  if (response->status < 200 || response->status > 299) {
    return util::Fail(unretrievableDocument(url, answeredWithStatus(response->status)));
  }
  std::string& body = response->body;
  std::string_view contentType;
  // The URL test matches anywhere, so "/api.json?v=2" is typed as JSON whatever the body holds.
  // The JSON body test must precede the YAML ones: JSON served under "/spec.yaml" goes out as
  // JSON, and isYaml would accept most JSON too.
  if (util::Contains(url, ".json") || isJSON(body)) {
    contentType = kJsonContentType;
  } else if (util::Contains(url, ".yaml") || util::Contains(url, ".yml") || isYaml(body)) {
    contentType = kYamlContentType;
  } else {
    return util::Fail(T("Unable to determine type of Swagger"));
  }
  return LocalSpec{std::move(body), std::string(contentType)};
}

bool isJSON(std::string_view openAPI) {
  // The SAX-based acceptor keeps its own stack, so deep nesting cannot
  // exhaust ours.
  return nlohmann::json::accept(openAPI);
}

bool isYaml(std::string_view openAPI) {
  YamlParser parser(openAPI);
  if (!parser.ready()) return false;
  // Anchors are per document; an alias to an unknown one fails decoding.
  std::set<std::string, std::less<>> anchors;
  for (;;) {
    yaml_event_t event;
    if (yaml_parser_parse(parser.get(), &event) != 1) return false;
    const yaml_event_type_t type = event.type;
    const unsigned char* anchor = nullptr;
    switch (type) {
      case YAML_DOCUMENT_START_EVENT:
        // An anchor in one document does not serve the next: "&a 1", then "---", then "*a" is
        // refused.
        anchors.clear();
        break;
      case YAML_ALIAS_EVENT:
        anchor = event.data.alias.anchor;
        break;
      case YAML_SCALAR_EVENT:
        anchor = event.data.scalar.anchor;
        break;
      case YAML_SEQUENCE_START_EVENT:
        anchor = event.data.sequence_start.anchor;
        break;
      case YAML_MAPPING_START_EVENT:
        anchor = event.data.mapping_start.anchor;
        break;
      default:
        break;
    }
    bool known = true;
    if (anchor != nullptr) {
      const std::string name(reinterpret_cast<const char*>(anchor));
      if (type == YAML_ALIAS_EVENT) {
        known = anchors.contains(name);
      } else {
        // A collection's anchor is recorded at its start event, so an alias inside it is known:
        // "&a [*a]" passes.
        anchors.insert(name);
      }
    }
    // The event owns the anchor's bytes, so it is deleted after the look-up but before either
    // return. Deletion clears it, hence the earlier copy of `type`.
    yaml_event_delete(&event);
    if (!known) return false;
    if (type == YAML_STREAM_END_EVENT) return true;
  }
}

}  // namespace oxtel::plugin::openapi

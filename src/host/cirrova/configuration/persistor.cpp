#include "host/cirrova/configuration/persistor.h"

#include "util/json_writer.h"

namespace oxtel::host::configuration {

util::Result<std::string> EncodeDocumentIndented(const nlohmann::ordered_json& document) {
  util::JsonWriter writer("  ");
  OXTEL_TRY(writer.ValueInOrder(document));
  return writer.Take();
}

}  // namespace oxtel::host::configuration

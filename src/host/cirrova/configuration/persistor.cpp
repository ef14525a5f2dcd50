#include "host/cirrova/configuration/persistor.h"

#include "util/json_writer.h"

namespace oxtel::host::configuration {

util::Result<std::string> EncodeDocumentIndented(const nlohmann::ordered_json& document) {
  util::JsonWriter writer("  ");
  if (auto written = writer.ValueInOrder(document); !written) return util::Fail(written.error());
  return writer.Take();
}

}  // namespace oxtel::host::configuration

// Opening the host configuration repository.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "host/cirrova/configuration/core_config/models.h"
#include "host/cirrova/configuration/core_config/read_writer.h"
#include "host/cirrova/configuration/persistor.h"
#include "util/environment.h"

namespace oxtel::host::configuration::core_config {

// The repository over the files that `env` locates (CFConfigFilePath and
// ConfigFilePath). When the session file cannot be located, `onError` is
// called at once and, should it return, the session reads as empty.
std::shared_ptr<ReadWriter> NewCoreConfig(const util::Environment& env, ErrorHandler onError);

// The repository over the session file at `sessionPath` and the host
// configuration file at `hostPath`. Reads nothing yet.
std::shared_ptr<ReadWriter> NewCoreConfigFromPath(std::string sessionPath, std::string hostPath,
                                                  ErrorHandler onError);

// The repository over two stores: the session file's document and the host
// configuration record. Both halves report to `onError`. Reads nothing yet.
std::shared_ptr<ReadWriter> NewCoreConfigFromPersistor(
    std::shared_ptr<Persistor<nlohmann::ordered_json>> sessionStore,
    std::shared_ptr<Persistor<CRConfigData>> hostStore, ErrorHandler onError);

}  // namespace oxtel::host::configuration::core_config

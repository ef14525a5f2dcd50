#include "host/cirrova/trace/http_exchanges.h"

#include <string_view>
#include <utility>

#include "host/cirrova/trace/trace.h"
#include "host/common/http/tracing_transport.h"

namespace oxtel::host::trace {

std::shared_ptr<http::Transport> TracedTransport(std::shared_ptr<http::Transport> transport) {
  if (dynamic_cast<NullLogger*>(Logger.get()) != nullptr) return transport;
  return http::NewTracingTransport(std::move(transport),
                                   [](std::string_view block) { Logger->Print(block); });
}

}  // namespace oxtel::host::trace

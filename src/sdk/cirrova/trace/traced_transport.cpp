/*
 * Chooses at wrapping time whether a transport is traced, so a Logger assigned after the call adds
 * no tracing to an unwrapped one.
 */
#include "sdk/cirrova/trace/traced_transport.h"

#include <string_view>
#include <utility>

#include "sdk/cirrova/trace/trace.h"
#include "sdk/common/http/tracing_transport.h"

namespace oxtel::sdk::trace {

std::shared_ptr<http::Transport> TracedTransport(std::shared_ptr<http::Transport> transport) {
  if (dynamic_cast<NullLogger*>(Logger.get()) != nullptr) return transport;
  // The lambda captures no printer, so each block goes to whichever one Logger holds then.
  return http::NewTracingTransport(std::move(transport),
                                   [](std::string_view block) { Logger->Print(block); });
}

}  // namespace oxtel::sdk::trace

// The program's HTTP exchanges in the process trace.
#pragma once

#include <memory>

#include "host/common/http/transport.h"

namespace oxtel::host::trace {

// `transport` with every exchange written to the process trace printer
// (Logger, read at each request) by http::NewTracingTransport; `transport`
// itself when that printer is a NullLogger at the time of the call, so a run
// without a trace formats nothing.
std::shared_ptr<http::Transport> TracedTransport(std::shared_ptr<http::Transport> transport);

}  // namespace oxtel::host::trace

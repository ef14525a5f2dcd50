// A transport that is made on its first request, so that a run which never
// reaches the network (help, usage errors, the login guard) pays nothing for
// setting one up.
#pragma once

#include <functional>
#include <memory>

#include "host/common/http/transport.h"

namespace oxtel::host::http {

// Calls `make` once, on the first Send (from whichever thread sends first),
// and forwards every request to what it made.
std::shared_ptr<Transport> NewLazyTransport(std::function<std::shared_ptr<Transport>()> make);

}  // namespace oxtel::host::http

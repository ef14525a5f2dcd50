// What a command flow reaches outside the process through, made once per run
// by the plugin and shared by the clients a flow creates.
#pragma once

#include <memory>
#include <ostream>

#include "sdk/common/http/transport.h"

namespace oxtel::plugin::commands {

struct CommandServices {
  // The one HTTP transport of the run (made on its first request).
  std::shared_ptr<sdk::http::Transport> transport;
  // Standard output, for the clients that print a line of their own.
  std::ostream& out;
};

}  // namespace oxtel::plugin::commands

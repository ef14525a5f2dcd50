#include "plugin/main.h"

#include <ostream>

namespace oxtel::plugin {

int RunProgram(const std::vector<std::string>& args, const util::Environment& env,
               sdk::plugin::ProcessIo& io) {
  (void)env;
  if (args.size() == 1 && args[0] == "SendMetadata") {
    io.out << "{}";
    return 0;
  }
  io.err << "not implemented yet\n";
  return 1;
}

}  // namespace oxtel::plugin

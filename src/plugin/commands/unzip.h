// Extraction of a downloaded SDK archive into a directory.
#pragma once

#include <string>

#include "util/result.h"

namespace oxtel::plugin::commands {

// Extracts the zip archive `zipFilename` into the directory `destPath` ("."
// for the current directory), replacing a previous extraction of the same
// archive. Prints nothing; the error text is the finished message. The
// archive itself is neither changed nor deleted.
util::Status unzip(const std::string& zipFilename, const std::string& destPath);

}  // namespace oxtel::plugin::commands

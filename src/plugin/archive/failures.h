// The failures that the steps of an extraction share, as finished messages.
#pragma once

#include <expected>
#include <string>

namespace oxtel::plugin::archive {

// Each failure converts to any result type.
using Failure = std::unexpected<std::string>;

// "Cannot read the archive <archive>: <reason>".
Failure ReadFailure(const std::string& archive, const std::string& reason);
// "Cannot write <path>: <the system's text for errno value `error`>".
Failure WriteFailure(const std::string& path, int error);
// "Cannot remove <path>: <the system's text for errno value `error`>".
Failure RemoveFailure(const std::string& path, int error);

// libzip's text for its error code `code` (ZIP_ER_...).
std::string ZipErrorText(int code);

}  // namespace oxtel::plugin::archive

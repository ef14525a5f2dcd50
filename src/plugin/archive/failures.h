// The failures that the steps of an extraction share, as finished messages.
#pragma once

#include <expected>
#include <string>

#include "util/os/error.h"

namespace oxtel::plugin::archive {

// Each failure converts to any result type.
using Failure = std::unexpected<util::Error>;

// "Cannot read the archive <archive>: <reason>".
Failure ReadFailure(const std::string& archive, const std::string& reason);
// "Cannot write <path>: <reason>", the reason `error`'s text with its first
// letter in upper case ("Cannot write sdk/a: Not a directory"), as these
// messages have always shown it.
Failure WriteFailure(const std::string& path, const util::os::Error& error);
// "Cannot remove <path>: <reason>", the reason as WriteFailure's.
Failure RemoveFailure(const std::string& path, const util::os::Error& error);
// `error`'s text with its first letter in upper case ("Permission denied").
std::string CapitalisedText(const util::os::Error& error);

// libzip's text for its error code `code` (ZIP_ER_...).
std::string ZipErrorText(int code);

}  // namespace oxtel::plugin::archive

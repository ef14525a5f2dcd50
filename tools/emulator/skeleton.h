// The SDK the emulator hands out: a zip archive holding a small source tree
// for one platform, made from an OpenAPI document.
#pragma once

#include <optional>
#include <string>

#include "document.h"

namespace oxtel::emulator {

// The platform identifiers the generator accepts.
bool IsKnownPlatform(const std::string& platform);

// A zip archive (bytes) whose entries all lie under "<name>/": a README, the
// document as given ("openapi.json" or "openapi.yaml"), and one source file
// per operation tag naming the tag's operations: Kotlin for "android",
// Swift for "ios_swift" and "server_swift". Files are recorded with mode 0644
// and directories with 0755. Empty when libzip fails.
std::optional<std::string> BuildSdkArchive(const std::string& name, const std::string& platform,
                                           const std::string& document_text,
                                           const ParsedDocument& document);

// `text` as an identifier: letters and digits only, each word capitalised
// ("pet store" -> "PetStore"); "Api" when nothing is left, prefixed with "Api"
// when it starts with a digit.
std::string TypeName(const std::string& text);

}  // namespace oxtel::emulator

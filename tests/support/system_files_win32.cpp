#include "support/system_files.h"

namespace oxtel::testing {

bool MakeFifo(const std::filesystem::path&) { return false; }

std::optional<unsigned> PermissionBits(const std::filesystem::path&) { return std::nullopt; }

bool PermissionBitsApply() { return false; }

}  // namespace oxtel::testing

// Results of operations that can fail. The error is the finished message that
// a caller shows to the user unchanged.
#pragma once

#include <expected>
#include <string>

namespace oxtel::util {

template <class T>
using Result = std::expected<T, std::string>;

// Success or a finished error message.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> Fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace oxtel::util

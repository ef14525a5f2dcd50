// Results of operations that can fail. The error is the finished message that
// a caller shows to the user unchanged.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>

namespace oxtel::util {

template <class T>
using Result = std::expected<T, std::string>;

// Success or a finished error message.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> Fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The first failure of `statuses` (all of them already computed), else
// success.
inline Status FirstFailure(std::initializer_list<Status> statuses) {
  for (const Status& status : statuses) {
    if (!status) return status;
  }
  return {};
}

}  // namespace oxtel::util

#include "util/os/error.h"

namespace oxtel::util::os {

std::string PathError(std::string_view operation, std::string_view path, const Error& error) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  return message + error.text;
}

util::Error PathFailure(std::string_view operation, std::string_view path, const Error& error) {
  return util::Error{.kind = error.kind, .message = PathError(operation, path, error)};
}

}  // namespace oxtel::util::os

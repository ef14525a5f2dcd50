#include "util/os/error.h"

namespace oxtel::util::os {

std::string PathError(std::string_view operation, std::string_view path, const Error& error) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  return message + error.text;
}

}  // namespace oxtel::util::os

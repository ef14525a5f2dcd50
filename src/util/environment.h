// A snapshot of process environment variables, passed explicitly to the code
// that reads them so that tests can run the whole program with an environment
// of their own. The process's own is read into one by
// os::ProcessEnvironment (util/os/environment.h).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace oxtel::util {

// Copies share their variables until one of them changes (Set, Unset), so
// handing the snapshot to every part of the program costs no copying.
// Whether a copy shares is judged by the reference count, so a copy must not
// be changed while another thread is copying from it; the program makes its
// copies on one thread at start-up.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> variables);

  // The value of `name`, or nullopt when the variable is not set.
  std::optional<std::string> Get(std::string_view name) const;
  // The value of `name`, or the empty text when it is not set.
  std::string Value(std::string_view name) const;

  void Set(std::string name, std::string value);
  void Unset(std::string_view name);

 private:
  using Variables = std::map<std::string, std::string, std::less<>>;
  // The variables to change: those of this copy alone.
  Variables& Own();

  std::shared_ptr<Variables> variables_ = std::make_shared<Variables>();
};

}  // namespace oxtel::util

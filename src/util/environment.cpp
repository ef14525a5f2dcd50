#include "util/environment.h"

namespace oxtel::util {

Environment::Environment(std::map<std::string, std::string, std::less<>> variables)
    : variables_(std::make_shared<Variables>(std::move(variables))) {}

Environment::Variables& Environment::Own() {
  if (variables_.use_count() != 1) variables_ = std::make_shared<Variables>(*variables_);
  return *variables_;
}

std::optional<std::string> Environment::Get(std::string_view name) const {
  const auto it = variables_->find(name);
  if (it == variables_->end()) return std::nullopt;
  return it->second;
}

std::string Environment::Value(std::string_view name) const { return Get(name).value_or(""); }

void Environment::Set(std::string name, std::string value) {
  Own().insert_or_assign(std::move(name), std::move(value));
}

void Environment::Unset(std::string_view name) {
  // Checked first so that removing an absent name does not duplicate a shared map.
  if (!variables_->contains(name)) return;
  Variables& variables = Own();
  // Looked up after Own, since an iterator into the shared map would not belong to the duplicate.
  variables.erase(variables.find(name));
}

}  // namespace oxtel::util

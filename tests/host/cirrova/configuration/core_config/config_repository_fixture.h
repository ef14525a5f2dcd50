// The fixture of the repository's tests on every system and of those that
// need POSIX processes (config_repository_posix_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cirrova/configuration/core_config/config_repository.h"
#include "support/temp_dir.h"

namespace oxtel::host::configuration::core_config {

class ConfigRepositoryTest : public ::testing::Test {
 protected:
  ErrorHandler Collect() {
    return [this](const std::string& message) { errors_.push_back(message); };
  }

  testing::TempDir dir_;
  std::vector<std::string> errors_;
};

}  // namespace oxtel::host::configuration::core_config

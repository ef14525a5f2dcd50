// The compressed catalogue blocks compiled into the program. The definition
// is generated at build time from the catalogue files (see
// tools/embed_catalogues.cpp); only the resource store reads it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace oxtel::plugin::resources {

// One stored file: its entry name ("plugin/i18n/resources/<file>") and its
// bytes as one gzip stream. Both point into static storage.
struct EmbeddedBlock {
  std::string_view name;
  const unsigned char* data;
  std::size_t size;
};

// Every stored block, in entry-name order. Constant-initialised, so it is
// usable at any point of the program's life, static initialisation included.
std::span<const EmbeddedBlock> EmbeddedBlocks();

}  // namespace oxtel::plugin::resources

// The catalogue data compiled into the program. The definitions are
// generated at build time from the catalogue files (see
// tools/embed_catalogues.cpp); only the resource store reads them.
#pragma once

#include <cstddef>
#include <cstdint>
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

// One catalogue entry as offsets into CataloguePool(): its id and its
// translation (empty when the file gives none or null). Offsets rather than
// pointers keep the tables free of load-time relocations.
struct CatalogueEntry {
  std::uint32_t id_offset;
  std::uint32_t id_size;
  std::uint32_t translation_offset;
  std::uint32_t translation_size;
};

// One catalogue decoded at build time: the entry name of its file and its
// entries sorted by id (byte order), ids unique.
struct EmbeddedCatalogue {
  std::string_view name;
  const CatalogueEntry* entries;
  std::size_t count;
};

// Every decoded catalogue, in entry-name order (the names of EmbeddedBlocks),
// and the text all their entries point into. Constant-initialised.
std::span<const EmbeddedCatalogue> EmbeddedCatalogues();
std::string_view CataloguePool();

}  // namespace oxtel::plugin::resources

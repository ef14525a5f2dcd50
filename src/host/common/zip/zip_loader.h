// libzip, loaded when the program first calls it.
//
// The executable does not link libzip (it would bring libcrypto and libbz2
// into every start-up): this unit defines, with C linkage, the libzip
// functions the program calls, and each forwards to the system's
// libzip.so.4, which is opened once, on the first call from any thread. Code
// calls libzip as usual through <zip.h>.
//
// Forwarded: zip_open, zip_discard, zip_close, zip_get_num_entries,
// zip_get_name, zip_stat_init, zip_stat_index, zip_fopen_index, zip_fread,
// zip_fclose, zip_file_get_external_attributes, zip_strerror,
// zip_file_strerror, zip_error_init_with_code, zip_error_strerror,
// zip_error_fini. Calling any other libzip function fails to link.
//
// When libzip cannot be loaded, zip_open returns null with ZIP_ER_INTERNAL
// in its error code, every error text (zip_error_strerror included) is
// LoadZip's error text, and the other functions fail as libzip does on a
// bad argument (-1 or null); zip_stat_init and zip_error_init_with_code
// still initialise their record.
#pragma once

#include "util/result.h"

namespace oxtel::host::zip {

// Loads libzip unless it is loaded already. The error reads, for example,
//   cannot load the archive library: libzip.so.4: cannot open shared object
//   file: No such file or directory
util::Status LoadZip();

}  // namespace oxtel::host::zip

#include "host/common/zip/zip_loader.h"

// The build that links libzip into the executable (Windows, where no system
// copy exists to open by name) takes this file in place of zip_loader.cpp:
// the functions of <zip.h> are libzip's own, and the library is always
// there.

namespace oxtel::host::zip {

util::Status LoadZip() { return {}; }

}  // namespace oxtel::host::zip

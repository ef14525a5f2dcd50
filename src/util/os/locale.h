// The user's own choice of language and region, as the system keeps it.
// One implementation for the system the program is built for
// (locale_posix.cpp, locale_win32.cpp).
#pragma once

#include <string>

#include "util/environment.h"

namespace oxtel::util::os {

// The user's locale as the system names it, or the empty text when it names
// none. The first of LC_ALL, LC_MESSAGES and LANG in `env` that is set and
// not empty, as it is ("fr_CA.UTF-8"); on Windows, when none is, the user's
// default locale name ("fr-CA").
std::string UserLocaleName(const Environment& env);

}  // namespace oxtel::util::os

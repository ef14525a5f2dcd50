# Toolchain of the Windows build: Debian's mingw-w64 (the POSIX-threads
# variant of GCC) for x86_64 or i686, the libraries that
# scripts/windows/build-deps.sh cross-builds, and wine to run what is built
# (the build's own generators and the test suites, through CTest).
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64.cmake \
#     -DOXTEL_WINDOWS_DEPS=<prefix the script printed> [-DOXTEL_WINDOWS_ARCH=i686]
#
# ./dev windows does all of it.
set(CMAKE_SYSTEM_NAME Windows)
# The cache variables reach the checks that CMake compiles on its own
# (try_compile) through the environment.
if(OXTEL_WINDOWS_ARCH)
  set(ENV{OXTEL_WINDOWS_ARCH} "${OXTEL_WINDOWS_ARCH}")
elseif(DEFINED ENV{OXTEL_WINDOWS_ARCH})
  set(OXTEL_WINDOWS_ARCH "$ENV{OXTEL_WINDOWS_ARCH}")
else()
  set(OXTEL_WINDOWS_ARCH x86_64)
endif()
if(OXTEL_WINDOWS_DEPS)
  set(ENV{OXTEL_WINDOWS_DEPS} "${OXTEL_WINDOWS_DEPS}")
elseif(DEFINED ENV{OXTEL_WINDOWS_DEPS})
  set(OXTEL_WINDOWS_DEPS "$ENV{OXTEL_WINDOWS_DEPS}")
else()
  message(FATAL_ERROR "OXTEL_WINDOWS_DEPS: the prefix of scripts/windows/build-deps.sh is needed")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${OXTEL_WINDOWS_ARCH})
set(OXTEL_WINDOWS_HOST ${OXTEL_WINDOWS_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${OXTEL_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OXTEL_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${OXTEL_WINDOWS_HOST}-windres)

# Libraries and headers only from the target's tree and the built prefix;
# programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${OXTEL_WINDOWS_HOST} ${OXTEL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives over import libraries (zlib ships both).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${OXTEL_WINDOWS_DEPS})
# pkg-config reads only the prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${OXTEL_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# wine runs the generators and the tests, in a prefix of the build tree's own
# (made on first use), without its debugging noise or the installers of
# .NET and the HTML engine that a new prefix would offer.
find_program(OXTEL_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  ${OXTEL_WINE})

# Every executable is one self-contained file, as the host copies the plugin
# alone: the C++ runtime and the threads library (winpthread) are linked in,
# and no DLL of the toolchain need sit beside any of them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

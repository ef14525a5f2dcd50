#!/usr/bin/env bash
# Builds the libraries of the Windows executable and its tests for one
# target (x86_64, or i686) with mingw-w64, as static archives, from Debian's
# own source packages: OpenSSL, libcurl (HTTP and HTTPS only, on OpenSSL and
# zlib), libzip (zlib only), libyaml, RE2, GoogleTest (from /usr/src), and the
# header-only cpp-httplib and nlohmann-json. zlib is Debian's
# libz-mingw-w64-dev.
#
#   scripts/windows/build-deps.sh [x86_64|i686]
#
# Prints the prefix the libraries are installed into:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/oxtel-sdk-gen/windows/<target>-<key>
# where the key is a digest of the source versions, the compiler version and
# this script, so that a second build, in any clone, reuses the first. The
# sources come through a private apt configuration with deb-src entries for
# the system's own suites (the system's apt lists are not touched).
# OXTEL_DEPS_JOBS sets the parallel jobs (default: the processors, at most 8).
set -euo pipefail

target=${1:-x86_64}
case "$target" in
  x86_64 | i686) ;;
  *) echo "usage: $0 [x86_64|i686]" >&2; exit 2 ;;
esac
host=$target-w64-mingw32
jobs=${OXTEL_DEPS_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/oxtel-sdk-gen/windows

# The sources' apt configuration: the system's deb entries as deb-src.
apt_dir=$cache/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Debug::NoLocking=true")
make_sources() {
  local out=$apt_dir/parts/deb-src.sources
  : >"$out.new"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed -n '/^Types:.*\bdeb\b/,/^$/p' "$f" | sed 's/^Types:.*/Types: deb-src/' >>"$out.new"
    echo >>"$out.new"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list | grep -v 'packages.cloud' \
      >"$apt_dir/parts/deb-src.list" || true
  fi
  mv "$out.new" "$out"
}
if [ ! -s "$apt_dir/parts/deb-src.sources" ] || [ -z "$(ls "$apt_dir/lists" | grep -i sources)" ]; then
  make_sources
  apt-get "${apt_options[@]}" update -qq >&2
fi

# The newest version of source package $1 that the suites carry.
source_version() {
  apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1
}
declare -A versions
for package in openssl curl libzip libyaml re2 cpp-httplib; do
  versions[$package]=$(source_version "$package")
  if [ -z "${versions[$package]}" ]; then
    echo "no source package $package in the apt suites" >&2
    exit 1
  fi
done
versions[googletest]=$(dpkg-query -W -f='${Version}' googletest)
versions[zlib]=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
versions[nlohmann-json]=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)

compiler_version=$("$host-g++-posix" --version | head -1)
key=$( (for p in "${!versions[@]}"; do echo "$p=${versions[$p]}"; done | sort
  echo "$compiler_version"; cat "$0") | sha256sum | cut -c1-16)
prefix=$cache/$target-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-$target-$key
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
cd "$work"
for package in openssl curl libzip libyaml re2 cpp-httplib; do
  echo "== source $package ${versions[$package]}" >&2
  apt-get "${apt_options[@]}" source -qq "$package=${versions[$package]}" >&2
done
dir_of() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }

toolchain=$work/toolchain.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $target)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cmake_build() {  # cmake_build SOURCE_DIR [options...]
  local source=$1; shift
  cmake -S "$source" -B "$source/build-$target" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >&2
  cmake --build "$source/build-$target" -j "$jobs" >&2
  cmake --install "$source/build-$target" >&2
}

# OpenSSL: the two libraries only (no programs, engines, modules, tests).
echo "== build openssl" >&2
openssl_target=mingw64
[ "$target" = i686 ] && openssl_target=mingw
(
  cd "$(dir_of openssl)"
  ./Configure "$openssl_target" --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib \
    no-shared no-tests no-engine no-module no-dso no-legacy no-comp no-ssl3 no-weak-ssl-ciphers \
    no-srp no-idea no-mdc2 no-rc5 no-sm2 no-sm3 no-sm4 no-seed no-camellia no-aria no-whirlpool \
    CC=gcc-posix CXX=g++-posix >&2
  make -s -j "$jobs" build_libs >&2
  make -s install_dev >&2
)

# libcurl: HTTP and HTTPS (proxies included) on OpenSSL and zlib, no other
# protocol, no default CA file or directory of the build machine (the
# program trusts the Windows certificate store and SSL_CERT_FILE/SSL_CERT_DIR).
echo "== build curl" >&2
cmake_build "$(dir_of curl)" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_ZLIB=ON -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include \
  -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_GSSAPI=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_NTLM=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF -DENABLE_UNIX_SOCKETS=OFF

# libzip: deflate through zlib; no other compression, no encryption.
echo "== build libzip" >&2
cmake_build "$(dir_of libzip)" -DZLIB_LIBRARY=/usr/$host/lib/libz.a \
  -DZLIB_INCLUDE_DIR=/usr/$host/include -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF

echo "== build libyaml" >&2
cmake_build "$(dir_of libyaml)" -DBUILD_TESTING=OFF -DINSTALL_CMAKE_DIR=lib/cmake/yaml

# Debian's source leaves out the generated tables; they are made again, as
# its own build does, from unicode-data.
echo "== build re2" >&2
(
  cd "$(dir_of re2)"
  perl re2/make_perl_groups.pl >re2/perl_groups.cc
  python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
)
cmake_build "$(dir_of re2)" -DRE2_BUILD_TESTING=OFF

echo "== build googletest" >&2
cp -r /usr/src/googletest "$work/googletest-src"
cmake_build "$work/googletest-src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# Header-only: cpp-httplib's single header (the Debian package installs its
# compiled split form) and nlohmann-json.
cp "$(dir_of cpp-httplib)/httplib.h" "$prefix/include/httplib.h"
cp -r /usr/include/nlohmann "$prefix/include/nlohmann"
mkdir -p "$prefix/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"

# pkg-config files where the builds write none, and the definitions that
# static archives need on Windows (their headers declare the functions as
# imported from a DLL otherwise).
pc() {  # pc NAME VERSION CFLAGS LIBS
  printf 'prefix=%s\nincludedir=${prefix}/include\nlibdir=${prefix}/lib\n\nName: %s\nDescription: %s\nVersion: %s\nCflags: -I${includedir} %s\nLibs: %s\n' \
    "$prefix" "$1" "$1" "$2" "$3" "$4" >"$prefix/lib/pkgconfig/$1.pc"
}
pc yaml-0.1 0.2.5 -DYAML_DECLARE_STATIC '-L${libdir} -lyaml'
pc re2 "${versions[re2]%%+*}" '' '-L${libdir} -lre2 -lpthread'
pc cpp-httplib "${versions[cpp-httplib]%%+*}" -DCPPHTTPLIB_OPENSSL_SUPPORT \
  '-L${libdir} -lssl -lcrypto -lws2_32 -lcrypt32 -lbcrypt'
sed -i 's/^Cflags: \(.*\)/Cflags: \1 -DZIP_STATIC/' "$prefix/lib/pkgconfig/libzip.pc"

for p in "${!versions[@]}"; do echo "$p ${versions[$p]}"; done | sort >"$prefix/versions.txt"
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"

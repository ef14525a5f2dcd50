# The fuzzing build: clang with libFuzzer, AddressSanitizer and UBSan on
# everything, so that the library code the targets reach is instrumented for
# coverage too. `./dev fuzz` configures it in build-fuzz/ with clang++-16.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "OXTEL_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++-16")
endif()
# -O1 and line tables: the usual fuzzing trade between speed, readable stack
# traces and build time.
target_compile_options(oxtel_warnings INTERFACE
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
  -O1 -gline-tables-only)
target_link_options(oxtel_warnings INTERFACE -fsanitize=address,undefined)

# libstdc++ 12 offers std::expected only when __cpp_concepts reports C++20
# concepts in full (202002). Clang before 19 implements what <expected> uses
# but still reports 201907, so the value is raised for those versions.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(oxtel_warnings INTERFACE
    -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()

# Compiler warnings and sanitizers as an INTERFACE target that every target links.
add_library(oxtel_warnings INTERFACE)
target_compile_options(oxtel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(OXTEL_WERROR)
  target_compile_options(oxtel_warnings INTERFACE -Werror)
endif()
# g++ 12 at -O3 (the Release build) reports -Wrestrict overlaps inside
# std::string's own inlined copies wherever a literal is concatenated with a
# string (GCC bug 105329, fixed in 13): a false positive in the library, not
# in our code, so it is silenced for that compiler and optimisation only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(oxtel_warnings INTERFACE $<$<CONFIG:Release>:-Wno-restrict>)
endif()
if(OXTEL_SANITIZE STREQUAL "thread")
  target_compile_options(oxtel_warnings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  # g++ 12's ThreadSanitizer instrumentation makes -Wmaybe-uninitialized
  # report the destruction of an engaged std::optional<std::string> inside
  # the library's own inlined code: a false positive that the other builds,
  # which keep the warning, do not show.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(oxtel_warnings INTERFACE -Wno-maybe-uninitialized)
  endif()
  target_link_options(oxtel_warnings INTERFACE -fsanitize=thread)
elseif(OXTEL_SANITIZE)
  target_compile_options(oxtel_warnings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(oxtel_warnings INTERFACE -fsanitize=address,undefined)
endif()

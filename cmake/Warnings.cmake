# Compiler warnings and sanitizers as an INTERFACE target that every target links.
add_library(oxtel_warnings INTERFACE)
target_compile_options(oxtel_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(OXTEL_WERROR)
  target_compile_options(oxtel_warnings INTERFACE -Werror)
endif()
if(OXTEL_SANITIZE)
  target_compile_options(oxtel_warnings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(oxtel_warnings INTERFACE -fsanitize=address,undefined)
endif()

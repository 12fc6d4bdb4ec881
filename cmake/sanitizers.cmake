# ZEMBOLT_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer. Any report ends the program with a failure,
# so a test that meets one fails. The runtime options and the leak
# suppressions are compiled into every program, because the end-to-end
# runs start the station with a cleared environment.
option(ZEMBOLT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(NOT ZEMBOLT_SANITIZE)
  return()
endif()

set(_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${_sanitize})
add_link_options(${_sanitize})

file(READ ${CMAKE_CURRENT_LIST_DIR}/lsan.supp _suppressions)
# As a C string literal: backslashes and quotes escaped, one line each.
string(REPLACE "\\" "\\\\" _suppressions "${_suppressions}")
string(REPLACE "\"" "\\\"" _suppressions "${_suppressions}")
string(REPLACE "\n" "\\n\"\n\"" _suppressions "${_suppressions}")
set(ZEMBOLT_LSAN_SUPPRESSIONS "\"${_suppressions}\"")
configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.c.in
               ${CMAKE_CURRENT_BINARY_DIR}/sanitizer_defaults.c @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)

add_library(sanitizer_defaults STATIC ${CMAKE_CURRENT_BINARY_DIR}/sanitizer_defaults.c)
# Every program links it, and the linker is told to take its definitions,
# which nothing else references.
link_libraries(sanitizer_defaults)
add_link_options(-Wl,--undefined=__asan_default_options -Wl,--undefined=__ubsan_default_options
                 -Wl,--undefined=__lsan_default_suppressions)
unset(_sanitize)
unset(_suppressions)

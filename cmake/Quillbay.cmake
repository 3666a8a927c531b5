# Shared build helpers for the project's own targets.

# Our own code is built with warnings on (third-party headers come in as system includes). They are
# errors with QUILLBAY_WERROR, which the project's own checks set (the debug preset); a build that a
# user or a packager makes, with another compiler version or other flags, warns and goes on.
function(quillbay_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
  if(QUILLBAY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # g++ 12 at -O2 reports -Wrestrict inside std::string's own inlined code (GCC bug 105329),
  # which breaks Release builds of correct code.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# quillbay_library(name SOURCES ... [DEPS ...])
# A static library of one concern. Headers are included as "folder/header.hpp" relative to src/,
# the one include root, which every library exposes.
function(quillbay_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  quillbay_warnings(${name})
endfunction()

# quillbay_gtest(name SOURCES ... [DEPS ...])
# A GoogleTest executable; each test case becomes its own CTest entry.
function(quillbay_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  quillbay_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
endfunction()

# The remote service carries passwords, tokens and transcripts: https, or http to a loopback host.
function(quillbay_check_remote_base_url url)
  if(url MATCHES "^https://[^/]+(/.*)?$")
  elseif(url MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?(/.*)?$")
  else()
    message(FATAL_ERROR "QUILLBAY_REMOTE_BASE_URL must use https, or http with host 127.0.0.1, localhost or [::1]: ${url}")
  endif()
  if(NOT url MATCHES "/quillbay$")
    message(FATAL_ERROR "QUILLBAY_REMOTE_BASE_URL must end in /quillbay (no trailing slash): ${url}")
  endif()
endfunction()

# The `tidy` target: clang-tidy over the project's own C++ sources (src, tools, bench, tests;
# not the generated files in the build folder), as they are
# compiled (compile_commands.json), with the checks in .clang-tidy; any finding fails the target.
#   cmake --build --preset debug --target tidy
# clang-tidy 16 is the first that reads libstdc++ 12's <expected>; it spells the standard c++2b,
# and that libstdc++ keys <expected> on the __cpp_concepts value of a later standard, which
# clang 16 does not announce yet (the fuzz targets override it the same way). clang's
# -Wsign-compare, which g++ leaves out of -Wall, fires inside the kernel's NLMSG_OK macro.
find_program(QUILLBAY_RUN_CLANG_TIDY NAMES run-clang-tidy-16)
find_program(QUILLBAY_CLANG_TIDY NAMES clang-tidy-16)
set(QUILLBAY_TIDY_JOBS 4 CACHE STRING "How many clang-tidy processes the tidy target runs at once")
if(QUILLBAY_RUN_CLANG_TIDY AND QUILLBAY_CLANG_TIDY)
  set(own "^${PROJECT_SOURCE_DIR}/(src|tools|bench|tests)/")
  add_custom_target(tidy
    COMMAND ${QUILLBAY_RUN_CLANG_TIDY} -clang-tidy-binary ${QUILLBAY_CLANG_TIDY}
            -p ${PROJECT_BINARY_DIR} -quiet -j ${QUILLBAY_TIDY_JOBS}
            -header-filter=${own}
            -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L
            -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-sign-compare
            "${own}.*\\.cpp$"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "clang-tidy over the project's own sources"
    USES_TERMINAL VERBATIM)
else()
  add_custom_target(tidy
    COMMAND sh -c "echo 'the tidy target needs clang-tidy-16 and run-clang-tidy-16 (Debian package clang-tidy-16); run scripts/deps.sh' >&2; exit 1"
    VERBATIM)
endif()

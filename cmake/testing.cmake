# Every test source parses GoogleTest and fmt. They are precompiled once for all test programs
# (CI builds the tree three times on two cores; one header per program cost about two minutes of
# each build). The header stays valid for programs with other definitions and include folders:
# none of them reaches these headers.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/velloran_test_pch.cpp" CONTENT "// Holds the test programs' precompiled header.\n")
add_library(velloran_test_pch OBJECT "${CMAKE_BINARY_DIR}/velloran_test_pch.cpp")
target_link_libraries(velloran_test_pch PRIVATE project_warnings GTest::gtest fmt::fmt)
target_precompile_headers(velloran_test_pch PRIVATE <gtest/gtest.h> <fmt/format.h> <string> <vector>)

# In the plain build the test programs' own sources are compiled at -O1: they drive and judge the
# engine, whose libraries (and the benchmarks) keep the build's -O2, and -O1 takes about a quarter
# less compiler time, most of the plain build on two cores. The sanitizer builds set their level
# for everything. Every target that shares the precompiled header gets the same level as it.
function(velloran_test_optimisation target)
    if(NOT VELLORAN_SANITIZE)
        target_compile_options(${target} PRIVATE -O1)
    endif()
endfunction()
velloran_test_optimisation(velloran_test_pch)

# velloran_discover_tests(<target> [gtest_discover_tests arguments] LABELS <label>... [PROPERTIES <name> <value>...])
#
# gtest_discover_tests flattens a list given in PROPERTIES (LABELS "unit;concurrency" keeps only
# "unit"), so the labels are set by a small script that ctest reads right after the discovered
# tests. Labels: `concurrency` also runs under ThreadSanitizer (every label runs under ASan+UBSan).
function(velloran_discover_tests target)
    cmake_parse_arguments(arg "" "" "LABELS;PROPERTIES" ${ARGN})
    get_target_property(pch_from ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT pch_from)
        target_precompile_headers(${target} REUSE_FROM velloran_test_pch)
        velloran_test_optimisation(${target})
    endif()
    get_property(count DIRECTORY PROPERTY velloran_discovery_count)
    if(NOT count)
        set(count 0)
    endif()
    math(EXPR count "${count} + 1")
    set_property(DIRECTORY PROPERTY velloran_discovery_count ${count})
    set(list_var "${target}_${count}_TESTS")
    set(properties)
    if(arg_PROPERTIES)
        set(properties PROPERTIES ${arg_PROPERTIES})
    endif()
    # Listing the tests runs the program at build time; on a busy two-core machine a sanitizer
    # build's program has taken more than the default 5 s to start and list, which failed the
    # build. Listing never hangs, so a generous limit costs nothing.
    gtest_discover_tests(${target} TEST_LIST ${list_var} DISCOVERY_TIMEOUT 120
                         ${arg_UNPARSED_ARGUMENTS} ${properties})
    if(arg_LABELS)
        set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_${count}_labels.cmake")
        file(WRITE "${script}"
            "foreach(test IN LISTS ${list_var})\n"
            "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${arg_LABELS}\")\n"
            "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    endif()
endfunction()

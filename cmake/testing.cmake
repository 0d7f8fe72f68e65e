# velloran_discover_tests(<target> [gtest_discover_tests arguments] LABELS <label>... [PROPERTIES <name> <value>...])
#
# gtest_discover_tests flattens a list given in PROPERTIES (LABELS "unit;concurrency" keeps only
# "unit"), so the labels are set by a small script that ctest reads right after the discovered
# tests. Labels: `concurrency` also runs under ThreadSanitizer (every label runs under ASan+UBSan).
function(velloran_discover_tests target)
    cmake_parse_arguments(arg "" "" "LABELS;PROPERTIES" ${ARGN})
    # Every test source parses GoogleTest and fmt; a precompiled header per test program keeps
    # that to once per program (CI builds the tree three times on two cores).
    get_target_property(has_pch ${target} PRECOMPILE_HEADERS)
    if(NOT has_pch)
        target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <fmt/format.h> <string> <vector>)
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
    gtest_discover_tests(${target} TEST_LIST ${list_var} ${arg_UNPARSED_ARGUMENTS} ${properties})
    if(arg_LABELS)
        set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_${count}_labels.cmake")
        file(WRITE "${script}"
            "foreach(test IN LISTS ${list_var})\n"
            "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${arg_LABELS}\")\n"
            "endforeach()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    endif()
endfunction()

# Warnings for the project's own targets only; third-party headers come in as system includes.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wconversion -Wdouble-promotion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wmissing-declarations -Wimplicit-fallthrough
    # g++ 12 reports "may be used uninitialized" for the inactive alternatives of a std::variant
    # (every engine message) once it inlines a move into a channel send; which files it hits
    # depends on the optimisation level, so the false positive is off everywhere.
    -Wno-maybe-uninitialized
    # At -O3 (the default Release flags) g++ 12 inlines std::string's copy for `"text" + string`
    # and then reports a memcpy of a length it cannot rule out (near SIZE_MAX) as overlapping,
    # oversized or out of bounds: -Wrestrict, -Wstringop-overflow and -Warray-bounds name the same
    # false positive, and turning one off brings up the next. The files it hits depend on
    # inlining, so the three are off everywhere, and a plain configure of any build type builds.
    -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)

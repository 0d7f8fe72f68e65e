# Warnings for the project's own targets only; third-party headers come in as system includes.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wconversion -Wdouble-promotion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wmissing-declarations -Wimplicit-fallthrough)

/*
 * Checks the debug text for EACCES and the kind names for several errnos, including two that fall
 * to Uncategorized. The expected code and message are the ones Linux and glibc give for EACCES.
 */
#include "common/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(OsError, DebugFormNamesCodeKindAndQuotedText) {
    EXPECT_EQ(common::os_error_debug(EACCES),
              R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })");
    struct Row {
        int code;
        const char* kind;
    };
    constexpr Row rows[] = {{EPERM, "PermissionDenied"}, {ENOENT, "NotFound"},
                            {EISDIR, "IsADirectory"},    {EROFS, "ReadOnlyFilesystem"},
                            {ENODEV, "Uncategorized"},   {ENXIO, "Uncategorized"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(common::os_error_kind(r.code), r.kind);
    }
}

}  // namespace

#include "common/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "common/text.hpp"

namespace common {

std::string_view os_error_kind(int code) noexcept {
    // The errnos that opening, mapping and listing files can give; the rest share one kind.
    switch (code) {
        case EPERM:
        case EACCES: return "PermissionDenied";
        case ENOENT: return "NotFound";
        case EINTR: return "Interrupted";
        case EAGAIN: return "WouldBlock";
        case ENOMEM: return "OutOfMemory";
        case EBUSY: return "ResourceBusy";
        case EEXIST: return "AlreadyExists";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case EINVAL: return "InvalidInput";
        case ETXTBSY: return "ExecutableFileBusy";
        case EFBIG: return "FileTooLarge";
        case ENOSPC: return "StorageFull";
        case EROFS: return "ReadOnlyFilesystem";
        case ENAMETOOLONG: return "InvalidFilename";
        case ENOSYS: return "Unsupported";
        case ELOOP: return "FilesystemLoop";
        default: return "Uncategorized";
    }
}

std::string os_error_debug(int code) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", code, os_error_kind(code),
                       common::debug_quoted(text));
}

}  // namespace common

#pragma once

#include <string>
#include <system_error>

namespace vellplayer::errors {

// Why MediaCoreBuilder::build refused a file.
struct MediaCoreError {
    enum class Kind {
        FileAccess,       // carries io_error
        PathNotFound,     // carries path
        InvalidFileType,  // carries path
        NoTitle,
        NoDuration,
        DecodeFailed,
        NotRegularFile,  // carries path, and in io_error what the path names instead
    };
    Kind kind;
    std::string path;          // PathNotFound, InvalidFileType, NotRegularFile
    std::error_code io_error;  // FileAccess, NotRegularFile

    // The display text ("The path … does not exist", "The path … is a FIFO, not a regular
    // file", …); paths shown lossily as UTF-8.
    std::string message() const;
};

}  // namespace vellplayer::errors

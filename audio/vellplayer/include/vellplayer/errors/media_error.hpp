#pragma once

#include <string>
#include <system_error>

namespace vellplayer::errors {

// Why MediaCoreBuilder::build refused a file.
struct MediaCoreError {
    enum class Kind {
        FileAccess,          // carries io_error
        PathNotFound,        // carries path
        InvalidFileType,     // carries path
        NoTitle,
        NoDuration,
        DecodeFailed,
        BackendUnavailable,
    };
    Kind kind;
    std::string path;         // PathNotFound, InvalidFileType
    std::error_code io_error; // FileAccess

    // The display text ("The path … does not exist", …); paths shown lossily as UTF-8.
    std::string message() const;
};

}  // namespace vellplayer::errors

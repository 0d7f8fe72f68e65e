/*
 * Turns a media error into the sentence shown to people. Kinds about a path name that path, made
 * readable with lossy_utf8, and a path that is not a regular file is described by the words
 * file_type_words gives for its carried error code.
 */
#include "vellplayer/errors/media_error.hpp"

#include <utility>

#include <common/text.hpp>

#include "media/media_file.hpp"

namespace vellplayer::errors {

std::string MediaCoreError::message() const {
    switch (kind) {
        // The carried I/O error stays out of the text: callers show it to people as is.
        case Kind::FileAccess: return "Error accessing file - likely caused by a permission error";
        case Kind::PathNotFound: return "The path " + common::lossy_utf8(path) + " does not exist";
        case Kind::InvalidFileType:
            return "The path " + common::lossy_utf8(path) + " is not a valid file type";
        case Kind::NoTitle: return "Could not read title from file metadata";
        case Kind::NoDuration: return "Could not calculate duration of file";
        case Kind::DecodeFailed: return "Could not decode the file";
        case Kind::NotRegularFile:
            // The words come from io_error alone, so a NotRegularFile error must carry the code
            // that names the file's type.
            return "The path " + common::lossy_utf8(path) + " is " +
                   std::string(media::file_type_words(io_error)) + ", not a regular file";
    }
    std::unreachable();
}

}  // namespace vellplayer::errors

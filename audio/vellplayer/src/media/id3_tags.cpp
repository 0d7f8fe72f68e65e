#include "media/id3_tags.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

namespace vellplayer::media {
namespace {

// A tag larger than this (cover art of several MiB) is not read: only its text is wanted, and a
// broken size field should not make us read a whole file into memory.
constexpr std::size_t max_tag_size = 16 * 1024 * 1024;

bool read_at(int fd, char* out, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The bytes of the ID3v2 tag at the start of the file (header, frames and footer); empty when
// there is none.
TagLib::ByteVector read_leading_tag(int fd) {
    char header[10];
    if (!read_at(fd, header, sizeof header, 0)) return {};
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return {};
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) {
        const auto byte = static_cast<unsigned char>(header[i]);
        if (byte & 0x80) return {};  // sizes are synchsafe: a set top bit is no tag
        size = (size << 7) | byte;
    }
    const bool footer = (static_cast<unsigned char>(header[5]) & 0x10) != 0;
    const std::size_t total = 10 + size + (footer ? 10 : 0);
    if (total > max_tag_size) return {};
    TagLib::ByteVector bytes(static_cast<unsigned int>(total), '\0');
    if (!read_at(fd, bytes.data(), total, 0)) return {};
    return bytes;
}

const TagLib::ID3v2::TextIdentificationFrame* first_text_frame(const TagLib::ID3v2::Tag& tag,
                                                               const char* id) {
    const TagLib::ID3v2::FrameList& frames = tag.frameListMap()[id];
    if (frames.isEmpty()) return nullptr;
    return dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
}

}  // namespace

Id3Texts read_id3_texts(int fd) {
    TagLib::ByteVector bytes = read_leading_tag(fd);
    if (bytes.isEmpty()) return {};

    // TagLib parses the tag from memory: opening the file through TagLib as well would cost as
    // much as all of libmpg123's work on a small file.
    TagLib::ByteVectorStream stream(bytes);
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    const TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    if (tag == nullptr) return {};

    Id3Texts texts;
    if (const auto* frame = first_text_frame(*tag, "TIT2"))
        texts.title = frame->toString().to8Bit(true);
    if (const auto* frame = first_text_frame(*tag, "TPE1")) {
        const TagLib::StringList values = frame->fieldList();
        if (!values.isEmpty()) {
            std::vector<std::string> artists;
            for (const TagLib::String& value : values) artists.push_back(value.to8Bit(true));
            texts.artist = std::move(artists);
        }
    }
    return texts;
}

}  // namespace vellplayer::media

#include "media/id3_tags.hpp"

#include <cstring>
#include <string_view>

namespace vellplayer::media {
namespace {

const mpg123_string* first_text(const mpg123_id3v2& tag, const char (&id)[5]) {
    for (std::size_t i = 0; i < tag.texts; ++i) {
        if (std::memcmp(tag.text[i].id, id, 4) == 0) return &tag.text[i].text;
    }
    return nullptr;
}

// The bytes of a libmpg123 string without its closing NUL.
std::string_view bytes_of(const mpg123_string& s) {
    if (s.p == nullptr || s.fill == 0) return {};
    return {s.p, s.fill - 1};
}

}  // namespace

Id3Texts read_id3_texts(mpg123_handle* mh) noexcept {
    // The tag is parsed on the way to the first frame; a file without any frame still has its
    // tag read by then.
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    (void)mpg123_getformat(mh, &rate, &channels, &encoding);

    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if ((mpg123_meta_check(mh) & MPG123_ID3) == 0) return {};
    if (mpg123_id3(mh, &v1, &v2) != MPG123_OK || v2 == nullptr) return {};

    Id3Texts texts;
    try {
        if (const mpg123_string* title = first_text(*v2, "TIT2"))
            texts.title = std::string(bytes_of(*title));
        // A text frame holds several values separated by NUL bytes, which libmpg123 keeps.
        if (const mpg123_string* artist = first_text(*v2, "TPE1")) {
            std::vector<std::string> values;
            std::string_view rest = bytes_of(*artist);
            for (;;) {
                const std::size_t nul = rest.find('\0');
                values.emplace_back(rest.substr(0, nul));
                if (nul == std::string_view::npos) break;
                rest.remove_prefix(nul + 1);
            }
            texts.artist = std::move(values);
        }
    } catch (...) {
        return {};  // out of memory: no tag rather than a crash in a noexcept path
    }
    return texts;
}

}  // namespace vellplayer::media

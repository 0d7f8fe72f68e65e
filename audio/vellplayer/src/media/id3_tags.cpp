#include "media/id3_tags.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

namespace vellplayer::media {
namespace {

using Bytes = std::vector<unsigned char>;

// No title or artist list is longer; a longer frame is read this far only.
constexpr std::size_t text_limit = 64 * 1024;
// Frames looked at in one tag: taggers put the texts among the first few, and a tag of millions of
// tiny frames is not worth a read each.
constexpr int frame_limit = 4096;
// Leading tags looked at: some taggers add one in front of another, never many.
constexpr int tag_limit = 8;
// A tag whose every byte must be decoded to find its frames (version 2.2 or 2.3 with the whole
// tag unsynchronised, a form of old players) is read this far only.
constexpr std::size_t unsynchronised_limit = 256 * 1024;

// Reads from the file's start that was read already when it holds the bytes.
struct File {
    int fd;
    std::span<const unsigned char> head;
};

bool read_exactly(File file, std::uint64_t at, unsigned char* out, std::size_t count) noexcept {
    if (count == 0) return true;
    if (at <= file.head.size() && count <= file.head.size() - at) {
        std::memcpy(out, file.head.data() + at, count);
        return true;
    }
    const int fd = file.fd;
    while (count > 0) {
        ssize_t n = 0;
        do {
            n = ::pread(fd, out, count, static_cast<off_t>(at));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        out += n;
        at += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t big_endian(std::span<const unsigned char> p) noexcept {
    std::uint32_t value = 0;
    for (const unsigned char b : p) value = value << 8 | b;
    return value;
}

// A size of four bytes with seven bits each; none when a byte has its top bit set.
std::optional<std::uint32_t> synchsafe(const unsigned char* p) noexcept {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if ((p[i] & 0x80) != 0) return {};
        value = value << 7 | p[i];
    }
    return value;
}

// Undoes unsynchronisation: every 0xFF 0x00 was written for a 0xFF.
void resynchronise(Bytes& bytes) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < bytes.size(); ++in) {
        bytes[out++] = bytes[in];
        if (bytes[in] == 0xff && in + 1 < bytes.size() && bytes[in + 1] == 0) ++in;
    }
    bytes.resize(out);
}

void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// One UTF-16 value (even length, no terminator). A byte-order mark decides its order; without
// one the text tells: Latin letters, digits and spaces, which nearly every title and name holds,
// have their zero byte first in big-endian order and second in little-endian order. Where the
// text does not tell, big-endian, as the tag format says.
std::string utf16_to_utf8(std::span<const unsigned char> text) {
    bool little = false;
    if (text.size() >= 2 && text[0] == 0xff && text[1] == 0xfe) {
        little = true;
        text = text.subspan(2);
    } else if (text.size() >= 2 && text[0] == 0xfe && text[1] == 0xff) {
        text = text.subspan(2);
    } else {
        std::size_t zero_first = 0;
        std::size_t zero_second = 0;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            zero_first += text[i] == 0 && text[i + 1] != 0 ? 1 : 0;
            zero_second += text[i + 1] == 0 && text[i] != 0 ? 1 : 0;
        }
        little = zero_second > zero_first;
    }
    const auto unit = [&](std::size_t i) -> char32_t {
        return little ? char32_t{text[i]} | char32_t{text[i + 1]} << 8
                      : char32_t{text[i]} << 8 | char32_t{text[i + 1]};
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xd800 && c < 0xdc00 && i + 3 < text.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xdc00 && low < 0xe000) {
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            } else {
                c = 0xfffd;
            }
        } else if (c >= 0xd800 && c < 0xe000) {
            c = 0xfffd;  // a half of a pair alone
        }
        put_utf8(out, c);
    }
    return out;
}

// The values of a text frame's body (its encoding byte first), as UTF-8: several values are
// separated by NUL, and a NUL that merely ends the text starts no value of its own.
std::optional<std::vector<std::string>> text_values(std::span<const unsigned char> body) {
    if (body.empty()) return {};
    const unsigned char encoding = body[0];
    if (encoding > 3) return {};
    std::span<const unsigned char> text = body.subspan(1);
    const bool wide = encoding == 1 || encoding == 2;
    if (wide && text.size() % 2 != 0) text = text.first(text.size() - 1);
    const std::size_t step = wide ? 2 : 1;

    std::vector<std::string> values;
    std::size_t start = 0;
    for (std::size_t i = 0;; i += step) {
        const bool end = i + step > text.size();
        if (!end && (text[i] != 0 || (wide && text[i + 1] != 0))) continue;
        const std::span<const unsigned char> value = text.subspan(start,
                                                                  std::min(i, text.size()) - start);
        if (wide) {
            values.push_back(utf16_to_utf8(value));
        } else if (encoding == 0) {
            std::string latin;
            for (const unsigned char c : value) put_utf8(latin, c);
            values.push_back(std::move(latin));
        } else {
            values.emplace_back(reinterpret_cast<const char*>(value.data()), value.size());
        }
        if (end) break;
        start = i + step;
    }
    if (values.size() > 1 && values.back().empty()) values.pop_back();
    return values;
}

// Where the bytes of one tag's frames come from: the file itself, or for a tag that was
// unsynchronised as a whole, a decoded copy of its start.
class TagBytes {
public:
    TagBytes(File file, std::uint64_t begin, std::uint64_t size)
        : file_(file), begin_(begin), size_(size) {}
    explicit TagBytes(Bytes decoded) : size_(decoded.size()), decoded_(std::move(decoded)) {}

    std::uint64_t size() const noexcept { return size_; }
    // `count` bytes at `at` (within size()), or none after a read error.
    bool read(std::uint64_t at, unsigned char* out, std::size_t count) const noexcept {
        if (count == 0) return true;
        if (file_.fd < 0) {
            std::memcpy(out, decoded_.data() + at, count);
            return true;
        }
        return read_exactly(file_, begin_ + at, out, count);
    }

private:
    File file_{-1, {}};
    std::uint64_t begin_ = 0;
    std::uint64_t size_ = 0;
    Bytes decoded_;
};

bool frame_id_char(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Reads the frames of one tag (after its header and extended header, from `at`) into `texts`,
// the fields still absent only. False after a read error.
bool read_frames(const TagBytes& tag, std::uint64_t at, int version, bool all_unsynchronised,
                 Id3Texts& texts) {
    const std::size_t header_bytes = version == 2 ? 6 : 10;
    const std::string_view title_id = version == 2 ? "TT2" : "TIT2";
    const std::string_view artist_id = version == 2 ? "TP1" : "TPE1";
    for (int frame = 0; frame < frame_limit && (!texts.title || !texts.artist); ++frame) {
        if (tag.size() - at < header_bytes) return true;
        std::array<unsigned char, 10> h{};
        if (!tag.read(at, h.data(), header_bytes)) return false;
        const std::size_t id_bytes = version == 2 ? 3 : 4;
        // Padding, or bytes that are no frame: the frames end here.
        if (!std::all_of(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(id_bytes),
                         frame_id_char))
            return true;
        const std::string_view id(reinterpret_cast<const char*>(h.data()), id_bytes);
        std::uint64_t size = 0;
        unsigned flags = 0;
        if (version == 2) {
            size = big_endian({h.data() + 3, 3});
        } else {
            // Some writers of version 2.4 tags wrote the frame size as a plain number, as in 2.3;
            // such a size has a byte with its top bit set.
            const std::optional<std::uint32_t> safe = version == 4 ? synchsafe(h.data() + 4)
                                                                   : std::nullopt;
            size = safe ? *safe : big_endian({h.data() + 4, 4});
            flags = h[9];
        }
        at += header_bytes;
        if (size > tag.size() - at) return true;  // runs past the tag: damaged from here
        const std::uint64_t next = at + size;

        const bool wanted = (id == title_id && !texts.title) || (id == artist_id && !texts.artist);
        if (!wanted) {
            at = next;
            continue;
        }
        // Compressed or encrypted text is not read: the frame counts as absent.
        bool unreadable = false;
        bool unsynchronised = all_unsynchronised && version == 4;
        std::uint64_t skip = 0;
        if (version == 3) {
            unreadable = (flags & 0xc0) != 0;
            skip = (flags & 0x20) != 0 ? 1 : 0;
        } else if (version == 4) {
            unreadable = (flags & 0x0c) != 0;
            unsynchronised = unsynchronised || (flags & 0x02) != 0;
            skip = ((flags & 0x40) != 0 ? 1 : 0) + ((flags & 0x01) != 0 ? 4 : 0);
        }
        if (unreadable || skip > size) {
            at = next;
            continue;
        }
        Bytes body(static_cast<std::size_t>(std::min<std::uint64_t>(size - skip, text_limit)));
        if (!tag.read(at + skip, body.data(), body.size())) return false;
        if (unsynchronised) resynchronise(body);
        if (auto values = text_values(body)) {
            if (id == title_id) {
                std::string title;
                for (std::size_t i = 0; i < values->size(); ++i) {
                    if (i > 0) title += '\0';
                    title += (*values)[i];
                }
                while (!title.empty() && title.back() == '\0') title.pop_back();
                texts.title = std::move(title);
            } else {
                texts.artist = std::move(*values);
            }
        }
        at = next;
    }
    return true;
}

}  // namespace

Id3Texts read_id3_texts(int fd, std::uint64_t file_size,
                        std::span<const unsigned char> head) noexcept {
    const File file{fd, head};
    Id3Texts texts;
    try {
        std::uint64_t begin = 0;
        for (int count = 0; count < tag_limit && (!texts.title || !texts.artist); ++count) {
            std::array<unsigned char, 10> h{};
            if (file_size - begin < h.size() || !read_exactly(file, begin, h.data(), h.size()) ||
                std::memcmp(h.data(), "ID3", 3) != 0)
                break;
            const int version = h[3];
            const std::optional<std::uint32_t> body_size = synchsafe(h.data() + 6);
            if (version < 2 || version > 4 || h[4] == 0xff || !body_size) break;
            const unsigned flags = h[5];
            const std::uint64_t body_begin = begin + h.size();
            const std::uint64_t body = std::min<std::uint64_t>(*body_size, file_size - body_begin);
            begin = body_begin + body + (version == 4 && (flags & 0x10) != 0 ? 10 : 0);
            begin = std::min(begin, file_size);
            // Version 2.2 with its compression bit: a scheme that was never defined.
            if (version == 2 && (flags & 0x40) != 0) continue;

            const bool unsynchronised = (flags & 0x80) != 0;
            std::optional<TagBytes> tag;
            if (unsynchronised && version < 4) {
                Bytes decoded(
                    static_cast<std::size_t>(std::min<std::uint64_t>(body, unsynchronised_limit)));
                if (!read_exactly(file, body_begin, decoded.data(), decoded.size())) break;
                resynchronise(decoded);
                tag.emplace(std::move(decoded));
            } else {
                tag.emplace(file, body_begin, body);
            }

            std::uint64_t at = 0;
            if (version > 2 && (flags & 0x40) != 0) {
                std::array<unsigned char, 4> e{};
                if (tag->size() < e.size() || !tag->read(0, e.data(), e.size())) continue;
                // Version 2.3 counts the bytes after the size, 2.4 the whole extended header.
                const std::optional<std::uint32_t> extended = version == 3
                                                                  ? std::optional(big_endian(e))
                                                                  : synchsafe(e.data());
                if (!extended) continue;
                at = version == 3 ? 4 + std::uint64_t{*extended} : *extended;
                if (at > tag->size()) continue;
            }
            if (!read_frames(*tag, at, version, unsynchronised, texts)) break;
        }
    } catch (...) {
        return {};  // out of memory: no tag rather than a crash in a noexcept path
    }
    return texts;
}

}  // namespace vellplayer::media

#pragma once
// One open MP3 stream being played: the file, a libmpg123 handle fed with the song's frames as the
// frame reader finds them (so exactly the frames that were measured play), and the decoded samples
// not yet handed out. Output comes in blocks of exactly block_samples samples in the output
// format; the last block of a file is padded with silence.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "media/frame_reader.hpp"
#include "media/media_file.hpp"
#include "media/mpg123_handle.hpp"
#include "vellplayer/media/interface.hpp"
#include <common/unique_fd.hpp>

namespace vellplayer::media {

using common::UniqueFd;

// Why no block came: the file is used up, or reading it failed.
struct DecodeStop {
    std::error_code io_error;  // empty at the end of the file

    // "End of reader" or "IO error: …".
    std::string message() const;
};

class StreamDecoder {
public:
    // Opens the file at `path` for decoding from its first frame; anything but a regular file is
    // refused without waiting (see open_media_file).
    [[nodiscard]] static std::expected<StreamDecoder, std::error_code> open(
        const std::string& path);

    // Decodes an opened file. libmpg123 sees the song's frames only, never a tag.
    [[nodiscard]] static std::expected<StreamDecoder, std::error_code> from_file(MediaFile file);

    // Decodes an opened file with the handle given (open for feeding), reading on from the bytes
    // that `measured` read (see FrameReader::again).
    [[nodiscard]] static StreamDecoder from_measured(MediaFile file, FrameReader&& measured,
                                                     Mpg123Handle mh) noexcept {
        return StreamDecoder(std::move(file), FrameReader::again(std::move(measured)),
                             std::move(mh));
    }
    // The handle, for another stream; the decoder is of no use after.
    Mpg123Handle release_handle() && noexcept { return std::move(mh_); }

    StreamDecoder(StreamDecoder&&) noexcept = default;
    StreamDecoder& operator=(StreamDecoder&&) noexcept = default;

    // The next block. After the end every call gives End of reader again; after a read error the
    // next call goes on reading where the failed read was.
    [[nodiscard]] std::expected<Frame, DecodeStop> next_block();

private:
    StreamDecoder(MediaFile file, Mpg123Handle mh) noexcept
        : fd_(std::move(file.fd)), reader_(fd_.get(), file.size), mh_(std::move(mh)) {}
    StreamDecoder(MediaFile file, FrameReader reader, Mpg123Handle mh) noexcept
        : fd_(std::move(file.fd)), reader_(std::move(reader)), mh_(std::move(mh)) {}

    std::size_t pending_size() const noexcept { return pending_.size() - pending_start_; }
    // Decodes until a whole block is pending or the input is used up.
    std::error_code fill_pending();
    // Feeds libmpg123 the song's next frame, or notes the end of the stream.
    std::error_code read_more();

    UniqueFd fd_;  // declared before the handle, so the handle goes first
    FrameReader reader_;
    Mpg123Handle mh_;
    std::vector<std::int16_t> pending_;  // decoded samples, handed out from pending_start_
    std::size_t pending_start_ = 0;
    bool end_of_file_ = false;  // the reader has no more frames
    bool input_done_ = false;   // nothing more will be decoded
};

}  // namespace vellplayer::media

#include "media/stream_decoder.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "media/media_file.hpp"
#include "media/output_format.hpp"

namespace vellplayer::media {

std::string DecodeStop::message() const {
    if (!io_error) return "End of reader";
    return "IO error: " + io_error.message();
}

std::expected<StreamDecoder, std::error_code> StreamDecoder::open(const std::string& path) {
    // The file may have been replaced since its item was built, by a FIFO for instance, whose
    // open would wait for a writer: only a regular file is opened.
    auto file = open_media_file(path);
    if (!file) return std::unexpected(file.error());
    return from_file(std::move(*file));
}

std::expected<StreamDecoder, std::error_code> StreamDecoder::from_file(MediaFile file) {
    Mpg123Handle mh = new_output_handle();
    if (!mh) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    return StreamDecoder(std::move(file), std::move(mh));
}

std::expected<Frame, DecodeStop> StreamDecoder::next_block() {
    if (const std::error_code ec = fill_pending()) return std::unexpected(DecodeStop{ec});
    const std::size_t available = pending_size();
    if (available == 0) return std::unexpected(DecodeStop{});

    // A fresh block each time: it becomes the frame the caller keeps.
    Frame block(block_samples, 0);  // the file's last block keeps silence after its samples
    const std::size_t take = std::min(available, block_samples);
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_);
    std::copy(first, first + static_cast<std::ptrdiff_t>(take), block.begin());
    pending_start_ += take;
    return block;
}

std::error_code StreamDecoder::fill_pending() {
    if (pending_start_ > 0) {
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
        pending_start_ = 0;
    }
    while (pending_.size() < block_samples && !input_done_) {
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        off_t frame_number = 0;
        const int r = mpg123_decode_frame(mh_.get(), &frame_number, &audio, &bytes);
        if (r == MPG123_OK) {
            const auto* samples = reinterpret_cast<const std::int16_t*>(audio);
            pending_.insert(pending_.end(), samples, samples + bytes / sizeof(std::int16_t));
        } else if (r == MPG123_NEED_MORE) {
            if (end_of_file_) {
                input_done_ = true;
            } else if (const std::error_code ec = read_more()) {
                return ec;
            }
        } else if (r != MPG123_NEW_FORMAT) {
            // MPG123_DONE, or a stream libmpg123 cannot go on with: what was decoded is all.
            input_done_ = true;
        }
    }
    return {};
}

std::error_code StreamDecoder::read_more() {
    const auto frame = reader_.next();
    if (!frame) return frame.error();
    if (!*frame) {
        // One more decoding pass takes what libmpg123 still holds.
        end_of_file_ = true;
        return {};
    }
    // An Info header frame holds no sound; it was not counted in the song's length either.
    if ((*frame)->info) return {};
    std::span<const unsigned char> bytes = (*frame)->bytes;
    std::array<unsigned char, 4> header{};
    if (const std::optional<int> extension = fitted_mode_extension((*frame)->header)) {
        std::copy_n(bytes.begin(), header.size(), header.begin());
        header[3] = static_cast<unsigned char>((header[3] & 0xcf) | *extension << 4);
        if (mpg123_feed(mh_.get(), header.data(), header.size()) != MPG123_OK) input_done_ = true;
        bytes = bytes.subspan(header.size());
    }
    if (mpg123_feed(mh_.get(), bytes.data(), bytes.size()) != MPG123_OK) input_done_ = true;
    return {};
}

}  // namespace vellplayer::media

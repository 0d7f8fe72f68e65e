#pragma once
// The MP3 media object: a file path, its play time, and the decoder opened by the first frame.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "media/stream_decoder.hpp"
#include "vellplayer/media/interface.hpp"

namespace vellplayer::media::mp3 {

// A decoder shared by the copies of one item: frames taken through any copy advance all of them.
// The mutex lets one caller decode at a time; it is held for one block only.
class DecoderWrapper {
public:
    explicit DecoderWrapper(StreamDecoder decoder);

    [[nodiscard]] std::expected<Frame, DecodeStop> next_block() const;
    // How many holders share this decoder.
    long use_count() const noexcept { return decoder_.use_count(); }

    // DecoderWrapper { decoder: "Decoder" }
    std::string debug() const;

private:
    struct Shared {
        explicit Shared(StreamDecoder d) : decoder(std::move(d)) {}
        std::mutex mutex;
        StreamDecoder decoder;  // guarded by mutex
    };
    std::shared_ptr<Shared> decoder_;
};

class Mp3 final : public Media {
public:
    // Measures the file; absent when its play time cannot be measured.
    // Kept for the media interface; the builder measures with its own probe instead.
    [[nodiscard]] static std::optional<Mp3> create(std::string path);
    // An item whose duration is already known (measured by the builder's probe).
    Mp3(std::string path, Duration duration) : path_(std::move(path)), duration_(duration) {}

    std::unique_ptr<Media> clone_box() const override;
    // Mp3 { path: "…", duration: …, decoder: None | Some(DecoderWrapper { … }) }
    std::string debug() const override;

    const std::string& get_path() const override { return path_; }
    const Duration& get_duration() const override { return duration_; }
    void reset_decoder() override { decoder_.reset(); }
    // Called from one decoder thread; blocks while the file is opened, read and decoded.
    std::optional<Frame> get_next_frame() override;

    // The shared decoder, absent before the first frame and after reset_decoder.
    const std::optional<DecoderWrapper>& decoder() const noexcept { return decoder_; }

private:
    std::string path_;
    Duration duration_;
    std::optional<DecoderWrapper> decoder_;
};

// Everything the builder needs to know of a file, found with the file opened once: starting up
// on a large folder then costs little more than reading the headers: the play time, the ID3v2
// title (first TIT2) and artists (first TPE1, split at NULs), and the output format of the first
// decodable frame. The later fields are not looked for when the duration is absent. The error is
// open_media_file's: the path names no regular file, or it cannot be opened.
struct FileProbe {
    std::optional<Duration> duration;
    std::optional<std::string> title;
    std::optional<std::vector<std::string>> artist;
    std::optional<std::pair<std::int32_t, std::size_t>> sample_data;
};
[[nodiscard]] std::expected<FileProbe, std::error_code> probe_file(const std::string& path);

}  // namespace vellplayer::media::mp3

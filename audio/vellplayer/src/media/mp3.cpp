/*
 * Implements the MP3 media item and the builder's one-pass probe of a file. An Mp3 holds only its
 * path and duration until get_next_frame first runs. That call opens a StreamDecoder on the path
 * and wraps it in a DecoderWrapper, whose shared state lets every copy made by clone_box draw from
 * one decoder under one mutex. probe_file opens the file once and passes one FrameReader to the
 * duration measurement, the ID3 reader and a decoder built on the thread's reusable libmpg123
 * handle.
 */
#include "media/mp3.hpp"

#include <common/log.hpp>
#include <common/text.hpp>

#include "media/frame_reader.hpp"
#include "media/id3_tags.hpp"
#include "media/media_file.hpp"
#include "media/mpg123_handle.hpp"
#include "media/output_format.hpp"
#include "media/song_length.hpp"

namespace vellplayer::media::mp3 {
namespace {

constexpr std::string_view log_target = "vellplayer::media::mp3";

}  // namespace

DecoderWrapper::DecoderWrapper(StreamDecoder decoder)
    : decoder_(std::make_shared<Shared>(std::move(decoder))) {}

std::expected<Frame, DecodeStop> DecoderWrapper::next_block() const {
    std::lock_guard lock(decoder_->mutex);
    return decoder_->decoder.next_block();
}

std::string DecoderWrapper::debug() const { return R"(DecoderWrapper { decoder: "Decoder" })"; }

std::optional<Mp3> Mp3::create(std::string path) {
    // This descriptor serves only the measuring; playback opens the path again in get_next_frame.
    const auto file = open_media_file(path);
    if (!file) return {};
    const std::optional<Duration> duration = measure_song(file->fd.get(), file->size);
    if (!duration) return {};
    return Mp3(std::move(path), *duration);
}

// Copying the optional DecoderWrapper copies its shared pointer, so clone and original go on from
// the same decoder position.
std::unique_ptr<Media> Mp3::clone_box() const { return std::make_unique<Mp3>(*this); }

std::string Mp3::debug() const {
    return fmt::format("Mp3 {{ path: {}, duration: {}, decoder: {} }}", common::debug_quoted(path_),
                       common::duration_debug(duration_),
                       decoder_ ? "Some(" + decoder_->debug() + ")" : std::string("None"));
}

std::optional<Frame> Mp3::get_next_frame() {
    // Opened lazily on the first frame, and again after reset_decoder has dropped the previous
    // decoder.
    if (!decoder_) {
        auto opened = StreamDecoder::open(path_);
        if (!opened) {
            // Removed or made unreadable since the item was built: the item simply ends.
            common::log::debug(log_target, "Could not decode MP3 frame: {}",
                               DecodeStop{opened.error()}.message());
            return {};
        }
        decoder_.emplace(std::move(*opened));
    }
    auto block = decoder_->next_block();
    if (!block) {
        common::log::debug(log_target, "Could not decode MP3 frame: {}", block.error().message());
        return {};
    }
    return std::move(*block);
}

std::expected<FileProbe, std::error_code> probe_file(const std::string& path) {
    auto file = open_media_file(path);
    if (!file) return std::unexpected(file.error());
    FileProbe probe;
    FrameReader reader(file->fd.get(), file->size);
    probe.duration = measure_song(reader);
    // Without a duration, the title, artist and sample data stay absent, yet the probe still
    // succeeds.
    if (!probe.duration) return probe;
    // The bytes the measuring read serve the tag and the decoder as well: a small file is read
    // once.
    Id3Texts texts = read_id3_texts(file->fd.get(), file->size, reader.buffered(0));
    probe.title = std::move(texts.title);
    probe.artist = std::move(texts.artist);
    // The first block decoded from the song's first frame shows that the song plays.
    Mpg123Handle mh = take_probe_handle();
    // With no handle, the probe comes back without sample_data, as it would for a song that does
    // not play.
    if (!mh) return probe;
    StreamDecoder decoder = StreamDecoder::from_measured(std::move(*file), std::move(reader),
                                                         std::move(mh));
    const bool plays = decoder.next_block().has_value();
    // The handle is given back whatever the decode gave, so that the thread's next probe can reuse
    // it.
    keep_probe_handle(std::move(decoder).release_handle());
    // Records the fixed output format that every item is converted to, not the file's own rate.
    if (plays) probe.sample_data = std::pair{output_rate, output_channels};
    return probe;
}

}  // namespace vellplayer::media::mp3

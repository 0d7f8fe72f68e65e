#include "media/mp3.hpp"

#include <common/log.hpp>
#include <common/text.hpp>

#include "media/id3_tags.hpp"
#include "media/media_file.hpp"
#include "media/mpg123_handle.hpp"

namespace vellplayer::media::mp3 {
namespace {

constexpr std::string_view log_target = "vellplayer::media::mp3";

// A handle reading the open file `fd` (which must outlive it) from its start.
Mpg123Handle open_stream(int fd) {
    Mpg123Handle mh = new_output_handle();
    if (!mh || mpg123_open_fd(mh.get(), fd) != MPG123_OK) return nullptr;
    return mh;
}

}  // namespace

DecoderWrapper::DecoderWrapper(StreamDecoder decoder)
    : decoder_(std::make_shared<Shared>(std::move(decoder))) {}

std::expected<Frame, DecodeStop> DecoderWrapper::next_block() const {
    std::lock_guard lock(decoder_->mutex);
    return decoder_->decoder.next_block();
}

std::string DecoderWrapper::debug() const { return R"(DecoderWrapper { decoder: "Decoder" })"; }

std::optional<Mp3> Mp3::create(std::string path) {
    const auto file = open_media_file(path);
    if (!file) return {};
    const Mpg123Handle mh = open_stream(file->fd.get());
    if (!mh) return {};
    const std::optional<Duration> duration = measure_duration(mh.get(), file->size);
    if (!duration) return {};
    return Mp3(std::move(path), *duration);
}

std::unique_ptr<Media> Mp3::clone_box() const { return std::make_unique<Mp3>(*this); }

std::string Mp3::debug() const {
    return fmt::format("Mp3 {{ path: {}, duration: {}, decoder: {} }}", common::debug_quoted(path_),
                       common::duration_debug(duration_),
                       decoder_ ? "Some(" + decoder_->debug() + ")" : std::string("None"));
}

std::optional<std::string> Mp3::get_title() const {
    const auto file = open_media_file(path_);
    if (!file) return {};
    const Mpg123Handle mh = open_stream(file->fd.get());
    if (!mh) return {};
    return read_id3_texts(mh.get()).title;
}

std::optional<std::vector<std::string>> Mp3::get_artist() const {
    const auto file = open_media_file(path_);
    if (!file) return {};
    const Mpg123Handle mh = open_stream(file->fd.get());
    if (!mh) return {};
    return read_id3_texts(mh.get()).artist;
}

std::optional<std::pair<std::int32_t, std::size_t>> Mp3::get_sample_data() const {
    const auto file = open_media_file(path_);
    if (!file) return {};
    const Mpg123Handle mh = open_stream(file->fd.get());
    if (!mh) return {};
    return probe_first_frame(mh.get());
}

std::optional<Frame> Mp3::get_next_frame() {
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

std::expected<FileProbe, std::error_code> probe_file(const std::string& path, bool read_tags) {
    const auto file = open_media_file(path);
    if (!file) return std::unexpected(file.error());
    FileProbe probe;
    const Mpg123Handle mh = open_stream(file->fd.get());
    if (!mh) return probe;
    probe.duration = measure_duration(mh.get(), file->size);
    if (!probe.duration) return probe;
    if (read_tags) {
        Id3Texts texts = read_id3_texts(mh.get());
        probe.title = std::move(texts.title);
        probe.artist = std::move(texts.artist);
    }
    // The scan (when there was one) went back to where the first frame starts.
    probe.sample_data = probe_first_frame(mh.get());
    return probe;
}

}  // namespace vellplayer::media::mp3

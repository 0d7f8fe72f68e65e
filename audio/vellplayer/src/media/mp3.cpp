#include "media/mp3.hpp"

#include <common/log.hpp>
#include <common/text.hpp>

#include "media/id3_tags.hpp"
#include "media/media_file.hpp"
#include "media/mpg123_handle.hpp"

namespace vellplayer::media::mp3 {
namespace {

constexpr std::string_view log_target = "vellplayer::media::mp3";

// A regular file, open, with a handle reading it from its start; the handle is null when
// libmpg123 refuses it. The members go in reverse order: the handle before the file it reads.
struct OpenStream {
    MediaFile file;
    Mpg123Handle mh;
};

// The error is open_media_file's: the path names no regular file, or it cannot be opened.
std::expected<OpenStream, std::error_code> open_stream(const std::string& path) {
    auto file = open_media_file(path);
    if (!file) return std::unexpected(file.error());
    Mpg123Handle mh = new_output_handle();
    if (mh && mpg123_open_fd(mh.get(), file->fd.get()) != MPG123_OK) mh.reset();
    return OpenStream{std::move(*file), std::move(mh)};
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
    const auto stream = open_stream(path);
    if (!stream || !stream->mh) return {};
    const std::optional<Duration> duration = measure_duration(stream->mh.get(), stream->file.size);
    if (!duration) return {};
    return Mp3(std::move(path), *duration);
}

std::unique_ptr<Media> Mp3::clone_box() const { return std::make_unique<Mp3>(*this); }

std::string Mp3::debug() const {
    return fmt::format("Mp3 {{ path: {}, duration: {}, decoder: {} }}", common::debug_quoted(path_),
                       common::duration_debug(duration_),
                       decoder_ ? "Some(" + decoder_->debug() + ")" : std::string("None"));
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

std::expected<FileProbe, std::error_code> probe_file(const std::string& path) {
    const auto stream = open_stream(path);
    if (!stream) return std::unexpected(stream.error());
    FileProbe probe;
    mpg123_handle* const mh = stream->mh.get();
    if (!mh) return probe;
    probe.duration = measure_duration(mh, stream->file.size);
    if (!probe.duration) return probe;
    Id3Texts texts = read_id3_texts(mh);
    probe.title = std::move(texts.title);
    probe.artist = std::move(texts.artist);
    // The scan (when there was one) went back to where the first frame starts.
    probe.sample_data = probe_first_frame(mh);
    return probe;
}

}  // namespace vellplayer::media::mp3

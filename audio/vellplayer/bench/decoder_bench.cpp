// What shaping adds to decoding: one MP3 frame decoded, against the same decode followed by the
// decoder's per-frame steps (ramp gain, elapsed time, fade factor and gain on every sample).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include <test_support/mp3_fixtures.hpp>
#include <test_support/temp_dir.hpp>

#include "media/output_format.hpp"
#include "player_backend/decoder_impl.hpp"
#include "player_backend/decoder_test_access.hpp"
#include "vellplayer/media/builder.hpp"

namespace vellplayer::player_backend {
namespace {

using namespace std::chrono_literals;
using DecoderAccess = DecoderTestAccess;

media::MediaCore tone_item(const test_support::TempDir& dir) {
    const auto path = dir / "tone.mp3";
    test_support::make_tone_mp3(path, {.seconds = 10.0, .title = "Tone"});
    auto item = media::MediaCore::builder(path.string()).build();
    if (!item) std::abort();
    return std::move(*item);
}

media::Frame next_frame(media::MediaCore& item) {
    auto frame = item.media->get_next_frame();
    if (!frame) {
        item.media->reset_decoder();
        frame = item.media->get_next_frame();
    }
    return std::move(*frame);
}

void BM_DecodeFrame(benchmark::State& state) {
    test_support::TempDir dir;
    auto item = tone_item(dir);
    for (auto _ : state) {
        auto frame = next_frame(item);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_DecodeFrame);

// A decoder inside the 6 s fade-in of a 10 s song: every frame takes the fade factor and the
// gain, the heavier of the two sample paths. The song's position moves with the frames shaped,
// so it is set back to the start (outside the timing) before it reaches the crossfade point at
// 4 s. No ramp ends and no crossfade point is met, so nothing is sent; the channels' other ends
// are kept all the same.
struct DecoderInAFade {
    explicit DecoderInAFade(const media::MediaCore& item) {
        if (!DecoderAccess::handle_controller_msg(decoder, decoder_cmd::SetVolume{0.8f}))
            std::abort();
        if (!DecoderAccess::handle_controller_msg(decoder, decoder_cmd::PlayMsg{item}))
            std::abort();
        *now += 3s;
    }

    // Called before each frame: every 100 frames (2.6 s of sound) the song starts over.
    void keep_in_the_fade(benchmark::State& state) {
        if (DecoderAccess::frames_played(decoder) < 100 * media::block_frames) return;
        state.PauseTiming();
        if (!DecoderAccess::handle_controller_msg(decoder, decoder_cmd::RestartSong{}))
            std::abort();
        state.ResumeTiming();
    }

    template <typename T>
    using Ends = std::pair<common::Sender<T>, common::Receiver<T>>;

    Ends<DecoderControllerMsg> controller = common::channel<DecoderControllerMsg>(channel_capacity);
    Ends<ControllerDecoderMsg> commands = common::channel<ControllerDecoderMsg>(channel_capacity);
    Ends<DecoderWriterMsg> writer = common::channel<DecoderWriterMsg>(channel_capacity);
    std::shared_ptr<Instant> now = std::make_shared<Instant>(Clock::now());
    Decoder decoder{DecoderChannels{0, std::move(controller.first), std::move(commands.second),
                                    std::move(writer.first),
                                    std::make_shared<queue::EngineQueue>()},
                    [now = now] { return *now; }};
};

void BM_DecodeAndProcessFrame(benchmark::State& state) {
    test_support::TempDir dir;
    auto item = tone_item(dir);
    DecoderInAFade fading(item);
    for (auto _ : state) {
        fading.keep_in_the_fade(state);
        auto frame = DecoderAccess::process_frame(fading.decoder, next_frame(item));
        benchmark::DoNotOptimize((*frame)->data());
    }
}
BENCHMARK(BM_DecodeAndProcessFrame);

void BM_CopyAndProcessFrame(benchmark::State& state) {
    test_support::TempDir dir;
    auto item = tone_item(dir);
    const media::Frame decoded = next_frame(item);
    DecoderInAFade fading(item);
    for (auto _ : state) {
        fading.keep_in_the_fade(state);
        auto frame = DecoderAccess::process_frame(fading.decoder, decoded);
        benchmark::DoNotOptimize((*frame)->data());
    }
}
BENCHMARK(BM_CopyAndProcessFrame);

}  // namespace
}  // namespace vellplayer::player_backend

BENCHMARK_MAIN();

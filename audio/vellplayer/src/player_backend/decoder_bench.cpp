// What shaping adds to decoding: one MP3 frame decoded, against the same decode followed by the
// decoder's per-frame steps (ramp gain, elapsed time, fade factor and gain on every sample).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <test_support/mp3_fixtures.hpp>
#include <test_support/temp_dir.hpp>

#include "player_backend/decoder_impl.hpp"
#include "vellplayer/media/builder.hpp"

namespace vellplayer::player_backend {
namespace {

using namespace std::chrono_literals;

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

// The decoder stands 3 s into a 10 s song with a 6 s fade-in: every frame takes the fade factor
// and the gain, the heavier of the two sample paths. No ramp ends and no crossfade point is met,
// so nothing is sent.
void BM_DecodeAndProcessFrame(benchmark::State& state) {
    test_support::TempDir dir;
    auto item = tone_item(dir);
    auto [ctl_tx, ctl_rx] = common::channel<DecoderControllerMsg>(channel_capacity);
    auto [cmd_tx, cmd_rx] = common::channel<ControllerDecoderMsg>(channel_capacity);
    auto [wr_tx, wr_rx] = common::channel<DecoderWriterMsg>(channel_capacity);
    auto now = std::make_shared<Instant>(Clock::now());
    Decoder decoder(DecoderChannels{0, std::move(ctl_tx), std::move(cmd_rx), std::move(wr_tx),
                                    std::make_shared<queue::EngineQueue>()},
                    [now] { return *now; });
    if (!decoder.handle_controller_msg(controller_decoder_msg::SetVolume{0.8f})) std::abort();
    if (!decoder.handle_controller_msg(controller_decoder_msg::PlayMsg{item})) std::abort();
    *now += 3s;
    for (auto _ : state) {
        auto frame = decoder.process_frame(next_frame(item));
        benchmark::DoNotOptimize(frame->data());
    }
}
BENCHMARK(BM_DecodeAndProcessFrame);

void BM_CopyAndProcessFrame(benchmark::State& state) {
    test_support::TempDir dir;
    auto item = tone_item(dir);
    const media::Frame decoded = next_frame(item);
    auto [ctl_tx, ctl_rx] = common::channel<DecoderControllerMsg>(channel_capacity);
    auto [cmd_tx, cmd_rx] = common::channel<ControllerDecoderMsg>(channel_capacity);
    auto [wr_tx, wr_rx] = common::channel<DecoderWriterMsg>(channel_capacity);
    auto now = std::make_shared<Instant>(Clock::now());
    Decoder decoder(DecoderChannels{0, std::move(ctl_tx), std::move(cmd_rx), std::move(wr_tx),
                                    std::make_shared<queue::EngineQueue>()},
                    [now] { return *now; });
    if (!decoder.handle_controller_msg(controller_decoder_msg::SetVolume{0.8f})) std::abort();
    if (!decoder.handle_controller_msg(controller_decoder_msg::PlayMsg{item})) std::abort();
    *now += 3s;
    for (auto _ : state) {
        auto frame = decoder.process_frame(decoded);
        benchmark::DoNotOptimize(frame->data());
    }
}
BENCHMARK(BM_CopyAndProcessFrame);

}  // namespace
}  // namespace vellplayer::player_backend

BENCHMARK_MAIN();

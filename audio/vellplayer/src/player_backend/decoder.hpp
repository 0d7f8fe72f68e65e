#pragma once
// A decoder task: plays one item at a time frame by frame to the writer, shaping each frame's
// level (volume ramp, fade-in, fade-out) and reporting song start, crossfade point and song end.

#include <cstddef>

#include <common/channel.hpp>
#include <common/task.hpp>

#include "player_backend/engine_timings.hpp"
#include "player_backend/messages.hpp"
#include "queue.hpp"

namespace vellplayer::player_backend {

// What the controller hands a new decoder; every other field starts at its initial value
// (fades and crossfade 6 s, volume 1.0, no song).
struct DecoderChannels {
    std::size_t id;
    common::Sender<DecoderControllerMsg> controller_tx;
    common::Receiver<ControllerDecoderMsg> controller_rx;
    common::Sender<DecoderWriterMsg> writer_tx;
    queue::EngineQueueHandle queue;
};

// Builds decoder `channels.id` and starts its thread ("decoder0" …); the decoder lives on it.
common::JoinHandle spawn_decoder(DecoderChannels channels);

}  // namespace vellplayer::player_backend

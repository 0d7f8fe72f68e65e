#pragma once
// A writer built together with the far ends of its channels (the controller's and the three
// decoders'), for its tests and benchmark; its test access comes with it.

#include <array>
#include <optional>
#include <utility>

#include "player_backend/alsa_writer.hpp"
#include "player_backend/alsa_writer_test_access.hpp"

namespace vellplayer::player_backend {

// The channel ends that the controller and the decoders hold.
struct WriterPeers {
    std::optional<common::Sender<ControllerWriterMsg>> wake_tx;
    std::optional<common::Receiver<WriterControllerMsg>> events_rx;
    std::array<std::optional<common::Sender<DecoderWriterMsg>>, 3> decoder_tx;

    common::Sender<DecoderWriterMsg>& decoder(std::size_t i) { return *decoder_tx[i]; }
};

// Opens "default" (in the calling thread) and builds a writer whose channels end in the peers.
inline std::pair<AlsaWriter, WriterPeers> make_writer_with_peers() {
    WriterPeers peers;
    auto [wake_tx, wake_rx] = common::channel<ControllerWriterMsg>(channel_capacity);
    auto [events_tx, events_rx] = common::channel<WriterControllerMsg>(channel_capacity);
    auto [d0_tx, d0_rx] = common::channel<DecoderWriterMsg>(channel_capacity);
    auto [d1_tx, d1_rx] = common::channel<DecoderWriterMsg>(channel_capacity);
    auto [d2_tx, d2_rx] = common::channel<DecoderWriterMsg>(channel_capacity);
    peers.wake_tx.emplace(std::move(wake_tx));
    peers.events_rx.emplace(std::move(events_rx));
    peers.decoder_tx[0].emplace(std::move(d0_tx));
    peers.decoder_tx[1].emplace(std::move(d1_tx));
    peers.decoder_tx[2].emplace(std::move(d2_tx));
    AlsaWriter writer = make_alsa_writer(std::move(wake_rx), std::move(events_tx),
                                         {std::move(d0_rx), std::move(d1_rx), std::move(d2_rx)});
    return {std::move(writer), std::move(peers)};
}

}  // namespace vellplayer::player_backend

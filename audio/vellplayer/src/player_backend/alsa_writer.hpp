#pragma once
// The ALSA writer task: the engine's only sound output. It owns the PCM device "default", sums
// the blocks of the three decoders sample by sample and writes them, paced by the blocking write.

#include <array>

#include <common/channel.hpp>
#include <common/task.hpp>

#include "vellplayer/player_backend/messages.hpp"

namespace vellplayer::player_backend {

using DecoderWriterReceivers = std::array<common::Receiver<DecoderWriterMsg>, 3>;

class AlsaWriter;

// Builds the writer and opens the device inside the caller (the controller thread); a device that
// cannot be opened ends the caller with the report "Failed to open alsa device".
AlsaWriter make_alsa_writer(common::Receiver<ControllerWriterMsg> controller_rx,
                            common::Sender<WriterControllerMsg> controller_tx,
                            DecoderWriterReceivers decoder_rx);

// Moves the writer onto its own thread ("alsa_writer") and runs its loop there.
common::JoinHandle spawn_alsa_writer(AlsaWriter writer);

}  // namespace vellplayer::player_backend

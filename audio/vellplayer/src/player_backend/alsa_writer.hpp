#pragma once
// The ALSA writer task: the engine's only sound output. It owns the PCM device "default", sums
// the blocks of the three decoders sample by sample and writes them, paced by the blocking write.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include <common/channel.hpp>
#include <common/task.hpp>

#include "alsa/pcm_handle.hpp"
#include "errors/alsa_error.hpp"
#include "media/output_format.hpp"
#include "player_backend/messages.hpp"

namespace vellplayer::player_backend {

using DecoderWriterReceivers = std::array<common::Receiver<DecoderWriterMsg>, 3>;

inline constexpr std::string_view alsa_writer_target = "vellplayer::player_backend::alsa_writer";

// How long the writer goes on writing silence after the music stopped before it stops the device
// and sleeps.
inline constexpr auto drain_length = std::chrono::seconds(1);

// The writer's state. While draining, `drain_start` holds the instant the drain began.
enum class WriterStateKind { Asleep, Running, Draining };
struct WriterState {
    WriterStateKind kind = WriterStateKind::Asleep;
    Instant drain_start{};

    static WriterState asleep() { return {}; }
    static WriterState running() { return {WriterStateKind::Running, {}}; }
    static WriterState draining(Instant since) { return {WriterStateKind::Draining, since}; }
};

class AlsaWriter {
public:
    AlsaWriter(AlsaWriter&&) noexcept = default;
    AlsaWriter& operator=(AlsaWriter&&) noexcept = default;

    // Installs `sample_rate_` and `channels_` with S16_LE interleaved access on the device.
    std::expected<void, errors::AlsaError> update_hardware_params();
    // Store the new value and install a complete parameter set; a refusal is logged, the field
    // keeps the new value and the device keeps its previous parameters.
    void set_sample_rate(std::uint32_t rate);
    void set_channels(std::uint32_t channels);

    // One write step: mixes the buffers and writes the block (or silence while draining), and
    // ends a drain that has lasted more than a second.
    std::expected<void, errors::AlsaWriteError> write();
    // The same with the reading of the monotonic clock given.
    std::expected<void, errors::AlsaWriteError> write_at(Instant now);

    // The task body: first hardware set-up, Started to the controller, then the loop.
    void run();
    void run_loop();
    // One pass over the three decoders' channels. True when a message was taken.
    bool check_decoders_with_timeout();
    // While draining: takes the messages of inactive decoders; one that starts a decoder ends
    // the drain.
    void take_inactive_decoders_while_draining();
    void handle_controller_msg(ControllerWriterMsg msg);
    void handle_decoder_msg(DecoderWriterMsg msg, std::size_t index);

private:
    friend AlsaWriter make_alsa_writer(common::Receiver<ControllerWriterMsg>,
                                       common::Sender<WriterControllerMsg>, DecoderWriterReceivers);
    friend struct AlsaWriterTestAccess;
    // The handlers of the two message families (alsa_writer_loop.cpp), one call operator per
    // message.
    struct ControllerMsgHandler;
    struct DecoderMsgHandler;

    AlsaWriter(alsa::PcmHandle pcm, alsa::HwParams current_params,
               common::Receiver<ControllerWriterMsg> controller_rx,
               common::Sender<WriterControllerMsg> controller_tx,
               DecoderWriterReceivers decoder_rx);

    bool active(std::size_t i) const { return parts_[i] == Part::Active; }
    bool none_active() const { return !active(0) && !active(1) && !active(2); }
    // Makes the device ready for new blocks without preparing a running stream, which refuses
    // it: a stream that plays an active decoder is left running, one that plays only a drain's
    // silence is stopped first.
    std::expected<void, errors::AlsaError> prepare_device();
    std::string_view device_state_name() const;
    // Waits until the controller's channel or a decoder channel that the next pass reads has
    // something to take (or closes), instead of passing again and again with nothing to do.
    void wait_for_message();
    // Waits until the drain's end or a controller message: a drain with nothing written before
    // has no block length to pace it.
    void wait_for_drain_end();

    WriterState state_;
    alsa::PcmHandle pcm_;
    common::Receiver<ControllerWriterMsg> controller_rx_;
    common::Sender<WriterControllerMsg> controller_tx_;
    DecoderWriterReceivers decoder_rx_;
    std::array<Frame, 3> buffers_;
    std::uint32_t sample_rate_ = static_cast<std::uint32_t>(media::output_rate);
    std::uint32_t channels_ = static_cast<std::uint32_t>(media::output_channels);
    std::size_t last_write_len_ = 0;
    // Each decoder's part in the output. TimedOut: made inactive by the 10 ms time-out, not by
    // its own Deactivate or Pause. A decoder is late only for a moment (a loaded CPU, a slow card
    // at a song's start): its next block makes it active again, and its Deactivate or Pause still
    // ends its part, instead of the rest of its song being dropped unheard.
    enum class Part { Inactive, Active, TimedOut };
    std::array<Part, 3> parts_{};

    // Scratch object for reading back the installed parameters before each write.
    alsa::HwParams current_params_;
    // Decoder channels found closed: they end the idle wait's list of channels.
    std::array<bool, 3> decoder_closed_{};
    // A Resume taken during a drain: it is the first message handled from that decoder once the
    // writer runs again, and the decoder's channel is not read before.
    std::array<bool, 3> resume_held_{};
};

// Builds the writer and opens the device inside the caller (the controller thread); a device that
// cannot be opened ends the caller with the report "Failed to open alsa device".
AlsaWriter make_alsa_writer(common::Receiver<ControllerWriterMsg> controller_rx,
                            common::Sender<WriterControllerMsg> controller_tx,
                            DecoderWriterReceivers decoder_rx);

// Moves the writer onto its own thread ("alsa_writer") and runs its loop there.
common::JoinHandle spawn_alsa_writer(AlsaWriter writer);

}  // namespace vellplayer::player_backend

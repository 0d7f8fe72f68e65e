#pragma once
// The ALSA writer task: the engine's only sound output. It owns the PCM device "default", sums
// the blocks of the three decoders sample by sample and writes them, paced by the blocking write.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <common/channel.hpp>
#include <common/task.hpp>

#include "alsa/pcm_handle.hpp"
#include "errors/alsa_error.hpp"
#include "media/output_format.hpp"
#include "player_backend/engine_timings.hpp"
#include "player_backend/messages.hpp"

namespace vellplayer::player_backend {

using DecoderWriterReceivers = std::array<common::Receiver<DecoderWriterMsg>, 3>;

inline constexpr std::string_view alsa_writer_target = "vellplayer::player_backend::alsa_writer";

// The writer's state, which follows the decoders' parts: running while any decoder's part is
// active; once the last one stops, draining (writing silence) for `drain_length` from the
// instant it stopped; then asleep with the device stopped. A Wake taken while asleep makes it
// awake: the device still stopped and nothing written, waiting for the decoder that the Wake
// announces. While draining, `drain_start` holds that instant. Awake acts as Asleep (the device
// stays stopped and the loop waits for a message between passes); only the log line for a closed
// controller channel tells them apart.
enum class WriterStateKind { Asleep, Running, Draining, Awake };
struct WriterState {
    WriterStateKind kind = WriterStateKind::Asleep;
    Instant drain_start{};

    static WriterState asleep() { return {}; }
    static WriterState running() { return {WriterStateKind::Running, {}}; }
    static WriterState draining(Instant since) { return {WriterStateKind::Draining, since}; }
    static WriterState awake() { return {WriterStateKind::Awake, {}}; }
};

// What one pass of the writer's loop leaves to do before the next one.
enum class PassOutcome {
    Continue,         // pass again at once (asleep: wait for a message first)
    WaitForMessage,   // running with nothing to write: wait until a channel has something
    WaitForDrainEnd,  // a drain with no block length to pace it: wait for its end or a message
    End,              // the task ends
};

class AlsaWriter {
public:
    AlsaWriter(AlsaWriter&&) noexcept = default;
    AlsaWriter& operator=(AlsaWriter&&) noexcept = default;

    // The task body: first hardware set-up, Started to the controller, then the loop.
    void run();

private:
    // The writer's tests, the step-by-step engine tests and the writer's benchmark drive these in
    // place of run(), through AlsaWriterTestAccess.
    //
    // Installs `sample_rate_` and `channels_` with S16_LE interleaved access on the device.
    std::expected<void, errors::AlsaError> update_hardware_params();
    // One pass: every waiting controller message, then at most one message from each decoder
    // (or its time-out), then one write step. Never waits but for an active decoder's block.
    PassOutcome pass();
    // The clock and the time-out for a late decoder; tests that drive the writer step by step
    // set a clock of their own and a time-out of zero.
    void set_timing(std::function<Instant()> now, Duration decoder_timeout) {
        now_ = std::move(now);
        decoder_timeout_ = decoder_timeout;
    }
    // Stores the new rate and installs it, then the new channel count and installs that: each
    // install is a complete parameter set with its record. A refusal is logged, the fields keep
    // the new values and the device keeps its previous parameters.
    void set_format(std::uint32_t rate, std::uint32_t channels);
    // One write step: mixes the buffers and writes the block (or silence while draining), and
    // ends a drain that has lasted more than a second.
    std::expected<void, errors::AlsaWriteError> write();
    // The same with the reading of the monotonic clock given: the next block, then its write.
    std::expected<void, errors::AlsaWriteError> write_at(Instant now);
    // The block to write: the mix of the buffers (emptied), or the drain's silence of the last
    // block's length; none when the drain has ended and the writer fell asleep.
    std::expected<std::optional<Frame>, errors::AlsaWriteError> next_block(Instant now);
    // Writes one block in the device's S16_LE format, recovering once from an underrun.
    std::expected<void, errors::AlsaWriteError> write_block(const Frame& block);

    // Each decoder's part in the output, set only by that decoder's own messages (and the 10 ms
    // time-out), so it never depends on the order of messages on different channels. TimedOut:
    // made inactive by the time-out, not by its own Deactivate or Pause. A decoder is late only
    // for a moment (a loaded CPU, a slow card at a song's start): its next block makes it active
    // again, whatever ended meanwhile, and its Deactivate or Pause still ends its part.
    enum class Part { Inactive, Active, TimedOut };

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

    // Passes until the task is to end, waiting between passes as each one says.
    void run_loop();
    // One pass over the three decoders' channels, in every state: at most one message from each.
    // While running, an active decoder is waited for up to 10 ms and then counted as late.
    // True when a message was taken.
    bool check_decoders_with_timeout();
    void handle_controller_msg(ControllerWriterMsg msg);
    void handle_decoder_msg(DecoderWriterMsg msg, std::size_t index);
    // Decoder i sent nothing for 10 ms while running: its part is late until its next block.
    void time_out_decoder(std::size_t index);

    bool active(std::size_t i) const { return parts_[i] == Part::Active; }
    bool none_active() const { return !active(0) && !active(1) && !active(2); }
    // The writer's state: running while a part is active, else what it does without one.
    WriterStateKind state_kind() const {
        return none_active() ? idle_.kind : WriterStateKind::Running;
    }
    bool running() const { return !none_active(); }
    // Decoder i's part becomes active, and the writer runs.
    void activate_part(std::size_t i);
    // Decoder i's part ends (or is late); with no active part left, a running writer drains.
    void end_part(std::size_t i, Part part);
    // Makes the device ready for blocks. A running stream is left as it is: it refuses prepare,
    // and what it still holds (the end of the last song, the drain's silence) plays out before
    // the new blocks. A stopped one (after a drain, an underrun while a decoder was late) is
    // prepared.
    std::expected<void, errors::AlsaError> prepare_device();
    bool stream_running() const;
    std::string_view device_state_name() const;
    // A message's block is mixed only with music shaped at the duck. Before the message's first
    // block is heard, a louder music block (shaped before its decoder took the duck or a pause)
    // plays alone and the message's block waits for the next pass: true. Once the message is
    // heard, a louder music block (a decoder back from a stall, still on its way down) is left
    // out of the mix.
    bool hold_message_over_loud_music();
    // One write step with the message decoder's block held back for the next pass.
    std::expected<void, errors::AlsaWriteError> write_without_message();
    // Takes every waiting controller message; false when that channel is closed (the loop ends).
    bool take_controller_msgs();
    // Waits until the controller's channel or a decoder channel that the next pass reads has
    // something to take (or closes), or until `deadline`, instead of passing again and again with
    // nothing to do.
    void wait_for_message(std::optional<Instant> deadline = std::nullopt);

    // What the writer does while no part is active: asleep, draining or awake. Running follows
    // from the parts and is not stored: while a part is active this holds asleep(), unused, as
    // the last part's end starts a drain.
    WriterState idle_;
    alsa::PcmHandle pcm_;
    common::Receiver<ControllerWriterMsg> controller_rx_;
    common::Sender<WriterControllerMsg> controller_tx_;
    DecoderWriterReceivers decoder_rx_;
    std::array<Frame, 3> buffers_;
    // The volume request each buffered block was shaped at (its Data's `level`).
    std::array<std::uint32_t, 3> levels_{};
    // The message decoder's song is mixed only with music blocks shaped at these requests (the
    // duck), and whether a block of it has been mixed since it was activated.
    std::array<std::uint32_t, 2> under_{};
    bool message_heard_ = false;
    std::uint32_t sample_rate_ = static_cast<std::uint32_t>(media::output_rate);
    std::uint32_t channels_ = static_cast<std::uint32_t>(media::output_channels);
    std::size_t last_write_len_ = 0;
    std::array<Part, 3> parts_{};

    // Scratch object for reading back the installed parameters before each write.
    alsa::HwParams current_params_;
    // The drain ended: the device stops, the writer sleeps and tells the controller.
    void fall_asleep();
    // Installs the parameters with their failure record; the fields keep their values.
    void install_parameters();

    // A Wake was taken since the writer last fell asleep. The controller sends one Wake per
    // report that the writer sleeps, so only a second one finds the writer already awake; the
    // first may come after the decoder it announces has started the writer.
    bool woken_ = false;
    // Decoder channels found closed: they end the idle wait's list of channels.
    std::array<bool, 3> decoder_closed_{};
    std::function<Instant()> now_ = [] { return Clock::now(); };
    Duration decoder_timeout_ = late_decoder_timeout;
    // Sees every block as it goes to the device (the mix, or a drain's silence): the
    // step-by-step tests judge what is heard by it. The engine sets none.
    std::function<void(const Frame&)> block_watcher_;
};

// Builds the writer and opens the device inside the caller (the controller thread); a device that
// cannot be opened ends the caller with the report "Failed to open alsa device".
AlsaWriter make_alsa_writer(common::Receiver<ControllerWriterMsg> controller_rx,
                            common::Sender<WriterControllerMsg> controller_tx,
                            DecoderWriterReceivers decoder_rx);

// Moves the writer onto its own thread ("alsa_writer") and runs its loop there.
common::JoinHandle spawn_alsa_writer(AlsaWriter writer);

}  // namespace vellplayer::player_backend

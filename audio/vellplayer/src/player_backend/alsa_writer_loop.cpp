// The writer task: start-up, the loop by state, and the handling of controller and decoder
// messages.

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include <common/log.hpp>
#include <common/panic.hpp>

#include "player_backend/alsa_writer.hpp"

namespace vellplayer::player_backend {

namespace {

constexpr auto target = alsa_writer_target;
constexpr auto decoder_timeout = std::chrono::milliseconds(10);
constexpr const char* recv_closed_text = "receiving on a closed channel";

}  // namespace

common::JoinHandle spawn_alsa_writer(AlsaWriter writer) {
    return common::spawn("alsa_writer", [w = std::move(writer)]() mutable { w.run(); });
}

void AlsaWriter::run() {
    common::log::trace(target, "Setting PCM hardware parameters");
    if (!update_hardware_params()) {
        common::log::error(target, "Failed to set PCM hardware parameters");
    }
    common::log::debug(target, "Starting alsa writer core loop");
    if (!controller_tx_.send(writer_controller_msg::Started{})) {
        common::log::error(target, "Writer to Controller message channel closed on start: {}",
                           common::send_closed_text);
        return;
    }
    run_loop();
}

void AlsaWriter::run_loop() {
    for (;;) {
        if (state_.kind == WriterStateKind::Asleep) {
            common::log::trace(target, "Writer waiting for wake message from controller");
            auto msg = controller_rx_.recv();
            if (!msg) {
                common::log::error(target, "Controller writer channel closed");
                common::log::warn(target, "Alsa writer core loop exited");
                return;
            }
            handle_controller_msg(*msg);
            continue;
        }

        bool took_message = false;
        for (;;) {
            auto msg = controller_rx_.try_recv();
            if (msg) {
                took_message = true;
                handle_controller_msg(*msg);
                continue;
            }
            if (msg.error() == common::RecvError::Closed) {
                common::log::error(target, "Controller writer channel closed: {}",
                                   recv_closed_text);
                common::log::warn(target, "Alsa writer core loop exited");
                return;
            }
            break;
        }

        if (state_.kind == WriterStateKind::Draining) take_inactive_decoders_while_draining();
        if (state_.kind == WriterStateKind::Running) {
            took_message = check_decoders_with_timeout() || took_message;
        } else if (state_.kind == WriterStateKind::Draining && last_write_len_ == 0 &&
                   Clock::now() - state_.drain_start <= drain_length) {
            // Nothing was written before the drain, so its silence blocks are empty and would
            // not pace the loop: wait for the drain's end (or a Wake) instead.
            wait_for_drain_end();
            continue;
        }

        auto written = write();
        if (written) continue;
        switch (written.error().kind) {
            case errors::AlsaWriteError::Kind::NoData:
                // Running with nothing to write: sleep until a message comes rather than poll.
                if (!took_message && state_.kind == WriterStateKind::Running) wait_for_message();
                continue;
            case errors::AlsaWriteError::Kind::DataLengthMismatch:
                common::log::error(target, "Data length mismatch when writing to alsa");
                return;
            case errors::AlsaWriteError::Kind::Alsa:
                common::log::error(target, "Alsa error when writing in state: [{}] - {}",
                                   device_state_name(), written.error().alsa.display());
                return;
        }
    }
}

void AlsaWriter::wait_for_message() {
    // Only the channels that the next pass reads: a pass stops at the first closed decoder
    // channel, and a closed channel would end every wait at once.
    std::vector<common::Selectable*> branches{&controller_rx_};
    for (std::size_t i = 0; i < decoder_rx_.size() && !decoder_closed_[i]; ++i) {
        branches.push_back(&decoder_rx_[i]);
    }
    common::Select(std::move(branches)).wait(0);
}

void AlsaWriter::wait_for_drain_end() {
    const auto deadline = state_.drain_start + drain_length + std::chrono::nanoseconds(1);
    (void)common::Select{&controller_rx_}.wait_until(0, deadline);
}

// The next song can start while the writer drains after the last one stopped (a song that
// ended before its crossfade point asks for the next one as it ends, or a song started in place
// of a paused one, whose decoder sends Deactivate and then Activate). Nothing else would wake the
// writer for it, so the messages of inactive decoders are taken during the drain, and one that
// makes its decoder active (an Activate, or the next block of a decoder that timed out) ends the
// drain. A Resume is the exception: it follows the controller's Wake, which ends the drain first,
// and taken now it would mark its decoder active while the drain goes on and its blocks would be
// dropped. It is held back and handled first when the writer runs again; a channel cannot be
// looked into, so that decoder is not read before. Active decoders (one still playing through
// another's pause) are not read until the writer runs again.
void AlsaWriter::take_inactive_decoders_while_draining() {
    bool activated = false;
    for (std::size_t i = 0; i < decoder_rx_.size(); ++i) {
        if (active(i) || decoder_closed_[i] || resume_held_[i]) continue;
        auto msg = decoder_rx_[i].try_recv();
        if (!msg) continue;
        if (std::holds_alternative<decoder_writer_msg::Resume>(*msg)) {
            resume_held_[i] = true;
            continue;
        }
        handle_decoder_msg(std::move(*msg), i);
        activated = activated || active(i);
    }
    if (activated) {
        common::log::debug(target, "Writer leaving drain for a decoder that started");
        state_ = WriterState::running();
    }
}

bool AlsaWriter::check_decoders_with_timeout() {
    bool took_message = false;
    for (std::size_t i = 0; i < decoder_rx_.size(); ++i) {
        if (std::exchange(resume_held_[i], false)) {
            took_message = true;
            handle_decoder_msg(decoder_writer_msg::Resume{}, i);
            continue;
        }
        if (!active(i)) {
            auto msg = decoder_rx_[i].try_recv();
            if (msg) {
                took_message = true;
                handle_decoder_msg(std::move(*msg), i);
                continue;
            }
            if (msg.error() == common::RecvError::Closed) {
                decoder_closed_[i] = true;
                common::log::error(target, "Decoder {} channel closed: {}", i, recv_closed_text);
                return took_message;
            }
            continue;
        }
        auto msg = decoder_rx_[i].recv_until(Clock::now() + decoder_timeout);
        if (msg) {
            took_message = true;
            handle_decoder_msg(std::move(*msg), i);
            continue;
        }
        if (msg.error() == common::RecvError::Closed) {
            decoder_closed_[i] = true;
            common::log::error(target, "Decoder {} channel closed", i);
            return took_message;
        }
        common::log::warn(target, "Decoder {} did not send data after 10ms... deactivating", i);
        parts_[i] = Part::TimedOut;
        if (!controller_tx_.send(writer_controller_msg::DecoderTimedOut{i})) {
            common::log::error(target, "Writer to Controller message channel closed: {}",
                               common::send_closed_text);
            return took_message;
        }
    }
    return took_message;
}

// The controller's only message, Wake; what it does depends on the writer's state.
struct AlsaWriter::ControllerMsgHandler {
    AlsaWriter& writer;

    void operator()(ControllerWriterMsg) const {
        switch (writer.state_.kind) {
            case WriterStateKind::Running:
                common::log::warn(target,
                                  "Received wake message from controller whilst already awake");
                return;
            case WriterStateKind::Asleep:
            case WriterStateKind::Draining: wake(); return;
        }
    }

    // A Wake during a drain wakes the writer at once: the controller is about to start a
    // decoder, whose messages are read only while running.
    void wake() const {
        common::log::debug(target, "Received wake message from controller");
        if (writer.state_.kind == WriterStateKind::Asleep && !writer.none_active()) {
            // A decoder that stayed active through another decoder's pause sends its next
            // blocks without a Resume, and the drain's end has stopped the device: writing
            // them to it would fail and end all sound.
            common::expect_ok(writer.prepare_device(), "Failed to prepare the PCM device on wake",
                              [](const errors::AlsaError& e) { return e.debug(); });
        }
        writer.state_ = WriterState::running();
        common::expect_ok(writer.controller_tx_.send(writer_controller_msg::Awake{}),
                          "Failed to tell the controller that the writer is awake",
                          [](const auto&) { return std::string("SendError { .. }"); });
    }
};

struct AlsaWriter::DecoderMsgHandler {
    AlsaWriter& writer;
    std::size_t i;  // the decoder that sent the message

    void operator()(const decoder_writer_msg::Activate& msg) const {
        if (writer.active(i)) {
            common::log::warn(target,
                              "Received activate message from decoder {} whilst already active", i);
            return;
        }
        common::log::debug(target, "Received activate message from decoder {}", i);
        if (writer.none_active()) {
            common::expect_ok(writer.prepare_device(),
                              "Failed to prepare the PCM device for a decoder",
                              [](const errors::AlsaError& e) { return e.debug(); });
            writer.set_sample_rate(msg.sample_rate);
            writer.set_channels(msg.channels);
        }
        writer.parts_[i] = Part::Active;
    }

    void operator()(const decoder_writer_msg::Deactivate&) const {
        if (writer.parts_[i] == Part::Inactive) {
            common::log::warn(
                target, "Received deactivate message from decoder {} whilst already inactive", i);
            return;
        }
        common::log::debug(target, "Received deactivate message from decoder {}", i);
        writer.parts_[i] = Part::Inactive;
        if (writer.none_active()) writer.state_ = WriterState::draining(Clock::now());
    }

    void operator()(decoder_writer_msg::Data& msg) const {
        if (writer.parts_[i] == Part::TimedOut) {
            common::log::debug(target, "Decoder {} sent data after its time-out - reactivating", i);
            writer.parts_[i] = Part::Active;
        }
        if (!writer.active(i)) {
            common::log::warn(target, "Received data message from decoder {} whilst inactive", i);
            return;
        }
        writer.buffers_[i] = std::move(msg.frame);
    }

    void operator()(const decoder_writer_msg::Resume&) const {
        if (writer.active(i)) {
            common::log::warn(target, "Received resume message from decoder {} whilst active", i);
            return;
        }
        common::log::debug(target, "Received resume message from decoder {}", i);
        if (auto r = writer.prepare_device(); !r) {
            common::log::error(target, "Failed to prepare PCM for resume in state: [{}]",
                               writer.device_state_name());
            common::panic(r.error().display());
        }
        writer.parts_[i] = Part::Active;
    }

    void operator()(const decoder_writer_msg::Pause&) const {
        if (writer.parts_[i] == Part::Inactive) {
            common::log::warn(target, "Received pause message from decoder {} whilst inactive", i);
            return;
        }
        common::log::trace(target, "Received pause message from decoder {}", i);
        if (::snd_pcm_state(writer.pcm_.get()) != SND_PCM_STATE_RUNNING) {
            common::log::warn(target, "Was not in run state - in state: [{}]",
                              writer.device_state_name());
        }
        writer.parts_[i] = Part::Inactive;
        // A decoder still playing (a message, or the last song's fade-out) is read on: behind a
        // draining or sleeping writer it would block in its frame send and stop taking the
        // controller's commands.
        if (!writer.none_active()) return;
        writer.state_ = WriterState::draining(Clock::now());
        common::log::debug(target, "Writer starting drain sequence for pause");
    }
};

void AlsaWriter::handle_controller_msg(ControllerWriterMsg msg) {
    ControllerMsgHandler{*this}(msg);
}

void AlsaWriter::handle_decoder_msg(DecoderWriterMsg msg, std::size_t index) {
    std::visit(DecoderMsgHandler{*this, index}, msg);
}

}  // namespace vellplayer::player_backend

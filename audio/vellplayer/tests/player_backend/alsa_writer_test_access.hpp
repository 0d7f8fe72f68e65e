#pragma once
// Test and benchmark access to the ALSA writer: the steps that its tests, the step-by-step engine
// tests and its benchmark drive in place of its thread's loop, its block watcher, and what they
// read of it (its fields and the parts of its decoders).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <utility>

#include "player_backend/alsa_writer.hpp"

namespace vellplayer::player_backend {

struct AlsaWriterTestAccess {
    // The steps that the writer's tests, the step-by-step engine tests and the writer's
    // benchmark drive in place of its thread's loop.
    static std::expected<void, errors::AlsaError> update_hardware_params(AlsaWriter& w) {
        return w.update_hardware_params();
    }
    static void set_format(AlsaWriter& w, std::uint32_t rate, std::uint32_t channels) {
        w.set_format(rate, channels);
    }
    static std::expected<void, errors::AlsaWriteError> write(AlsaWriter& w) { return w.write(); }
    static std::expected<void, errors::AlsaWriteError> write_at(AlsaWriter& w, Instant now) {
        return w.write_at(now);
    }
    static PassOutcome pass(AlsaWriter& w) { return w.pass(); }
    static void set_timing(AlsaWriter& w, std::function<Instant()> now, Duration decoder_timeout) {
        w.set_timing(std::move(now), decoder_timeout);
    }

    static std::array<Frame, 3>& buffers(AlsaWriter& w) { return w.buffers_; }
    // The writer's state as a whole: running follows from the parts, the rest is stored.
    static WriterState state(const AlsaWriter& w) {
        return w.running() ? WriterState::running() : w.idle_;
    }
    // Brings the writer to a state the way its parts do: running with decoder 0's part active,
    // or draining since `since` with every part ended.
    static void run(AlsaWriter& w) { w.activate_part(0); }
    static void drain_since(AlsaWriter& w, Instant since) {
        w.parts_.fill(AlsaWriter::Part::Inactive);
        w.idle_ = WriterState::draining(since);
    }
    static std::size_t last_write_len(const AlsaWriter& w) { return w.last_write_len_; }
    static std::uint32_t sample_rate(const AlsaWriter& w) { return w.sample_rate_; }
    static std::uint32_t channels(const AlsaWriter& w) { return w.channels_; }
    static snd_pcm_t* pcm(AlsaWriter& w) { return w.pcm_.get(); }

    // For the checks of the invariants: the state; decoder i's part is active, or active or late;
    // the messages waiting in each channel.
    static WriterStateKind state_kind(const AlsaWriter& w) { return w.state_kind(); }
    static bool decoder_active(const AlsaWriter& w, std::size_t i) { return w.active(i); }
    static bool decoder_part_in_use(const AlsaWriter& w, std::size_t i) {
        return w.parts_[i] != AlsaWriter::Part::Inactive;
    }
    static std::size_t messages_waiting(const AlsaWriter& w, std::size_t decoder) {
        return w.decoder_rx_[decoder].size();
    }
    static std::size_t wakes_waiting(const AlsaWriter& w) { return w.controller_rx_.size(); }
    // Hands every field of the writer, and each message waiting for it, to `field` (one call
    // per value), for a hash of the state the step-by-step tests reached. Its reports are in the
    // controller's channel.
    template <typename Field>
    static void each_field(const AlsaWriter& w, Field&& field) {
        field(static_cast<std::size_t>(w.state_kind()));
        field(w.idle_.drain_start);
        for (const Frame& buffer : w.buffers_) field(buffer);
        field(w.last_write_len_);
        for (const AlsaWriter::Part part : w.parts_) field(static_cast<std::size_t>(part));
        field(w.woken_);
        for (const bool closed : w.decoder_closed_) field(closed);
        field(w.controller_rx_.size());
        for (const auto& rx : w.decoder_rx_) {
            field(rx.size());
            rx.for_each_waiting(field);
        }
    }
    // Calls `watch` with every block the writer hands the device.
    static void watch_blocks(AlsaWriter& w, std::function<void(const Frame&)> watch) {
        w.block_watcher_ = std::move(watch);
    }
};

}  // namespace vellplayer::player_backend

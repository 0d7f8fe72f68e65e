// The invariants the engine's threads keep, checked after every step of the model, and what is
// heard in each block the writer hands the device.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "engine_model.hpp"
#include "engine_model_media.hpp"
#include "player_backend/alsa_writer_test_support.hpp"
#include "player_backend/decoder_test_access.hpp"

namespace vellplayer::testing {

using namespace player_backend;

namespace {

using WriterAccess = AlsaWriterTestAccess;
using DecoderAccess = DecoderTestAccess;

// A song ends from below this share of its level: above it the end is a cut, heard as a click.
constexpr double end_level = 0.25;

}  // namespace

// What is heard in the block the writer just wrote: a message only over music at the ducking
// volume, and a song that leaves never louder than it was.
std::optional<std::string> EngineModel::check_heard() {
    if (auto late = late_message()) return late;
    if (auto cut = song_cut_off()) return cut;
    if (watch_->block.empty() || watch_->checked == watch_->written) return std::nullopt;
    watch_->checked = watch_->written;
    // Two songs are heard together only for a crossfade: the next one fades in while the one
    // before fades out (or, shorter than the crossfade, ends first).
    const std::string song0(DecoderAccess::song_title(*decoders_[0])),
        song1(DecoderAccess::song_title(*decoders_[1]));
    // (A song replayed by previous-song is on both decoders: one tone, which tells them apart
    // from neither.)
    const bool same_song = song0 == song1;
    if (!song0.empty() && !song1.empty() && !same_song && heard(song0) > level_margin &&
        heard(song1) > level_margin) {
        overlap_ += block_seconds;
        evaluate(Invariant::SongsOverlapOnlyInCrossfade);
        if (overlap_ > longest_overlap_) {
            return fmt::format("songs {} and {} are heard together for {:.2f} s", song0, song1,
                               overlap_);
        }
    } else {
        overlap_ = 0.0;
    }
    const Decoder& message = *decoders_[message_decoder];
    if (message.is_active() &&
        heard(std::string(DecoderAccess::song_title(message))) > heard_level) {
        evaluate(Invariant::MessageOverDuckedMusic);
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string title(DecoderAccess::song_title(*decoders_[i]));
            if (title.empty()) continue;
            // A song replayed on both music decoders sounds twice, each at the ducked level.
            const double ducked = static_cast<double>(ducked_to_.value_or(duck_asked_)) *
                                  (same_song ? 2 : 1);
            if (heard(title) > ducked + level_margin) {
                return fmt::format("message {} is heard over song {} at {:.2f} of its level",
                                   DecoderAccess::song_title(message), title, heard(title));
            }
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string title(DecoderAccess::song_title(*decoders_[i]));
        if (same_song) {
            last_heard_[i].reset();
        } else if (WriterAccess::decoder_active(*writer_, i) && !title.empty()) {
            last_heard_[i] = {title, heard(title)};
        }
    }
    // A song's level rises only under a ramp of the volume (a duck, its end, a new volume).
    if (data_.message_playing || !data_.pending_messages.empty()) last_level_change_ = seconds();
    const bool steady_volume = !data_.message_playing && data_.pending_messages.empty() &&
                               seconds() > last_level_change_ + ramp_seconds + block_seconds;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string title(DecoderAccess::song_title(*decoders_[i]));
        // A late decoder's block is missing from the mix: its level there says nothing.
        if (!WriterAccess::decoder_active(*writer_, i)) continue;
        if (!steady_volume || data_.leaving[i] == Leaving::No || title.empty() || same_song) {
            leaving_level_[i].reset();
            continue;
        }
        evaluate(Invariant::LeavingSongNeverLouder);
        const double level = heard(title);
        if (leaving_level_[i] && leaving_level_[i]->first == title &&
            level > leaving_level_[i]->second + level_margin) {
            return fmt::format("song {}, told to leave, rose from {:.2f} to {:.2f} of its level",
                               title, leaving_level_[i]->second, level);
        }
        if (!leaving_level_[i] || leaving_level_[i]->first != title ||
            level < leaving_level_[i]->second) {
            leaving_level_[i] = {title, level};
        }
    }
    return std::nullopt;
}

// A song that ends is at most a quarter of its level in its last block: its fade-out, or a
// fade that goes on after a pause, brings it down first. It has ended once the writer's part of
// its decoder is over and the decoder neither plays nor holds it paused.
std::optional<std::string> EngineModel::song_cut_off() {
    for (std::size_t i = 0; i < 2; ++i) {
        if (!last_heard_[i] || WriterAccess::decoder_active(*writer_, i)) continue;
        const Decoder& d = *decoders_[i];
        const auto& [title, level] = *last_heard_[i];
        if (DecoderAccess::song_title(d) == title && (d.is_active() || DecoderAccess::is_paused(d)))
            continue;
        evaluate(Invariant::SongEndsQuiet);
        if (level > end_level) {
            return fmt::format("song {} ended from {:.2f} of its level", title, level);
        }
        last_heard_[i].reset();
    }
    return std::nullopt;
}

// Each message goes to the message decoder within the duck's ramp of being asked, or of the end
// of the message before it, whatever the music does. (When it is heard then is the message
// decoder's own pace, which the scheduler chooses.)
std::optional<std::string> EngineModel::late_message() {
    if (!data_.message_playing && !message_on_decoder_.empty()) {
        message_on_decoder_.clear();
        message_free_at_ = seconds();
    }
    if (messages_.empty()) return std::nullopt;
    const AskedMessage& next = messages_.front();
    const bool waits = std::any_of(data_.pending_messages.begin(), data_.pending_messages.end(),
                                   [&](const MediaCore& m) { return m.title == next.title; });
    if (next.taken && !waits && message_on_decoder_.empty()) {
        message_on_decoder_ = next.title;
        messages_.pop_front();
        return std::nullopt;
    }
    // Its turn comes when the message before it has ended. Only the default scheduler is fair
    // to every thread: a free choice of steps may leave the controller waiting as long as it
    // likes, so the time is judged only while that one runs.
    if (!message_on_decoder_.empty() || !fair_since_) return std::nullopt;
    evaluate(Invariant::MessageOnTime);
    const double since = std::max({next.asked, message_free_at_, *fair_since_});
    if (seconds() > since + ramp_seconds + 0.5) {
        return fmt::format("message {} still waits {:.2f} s after its turn", next.title,
                           seconds() - since);
    }
    return std::nullopt;
}

void EngineModel::fill(ChannelKind kind, std::size_t messages) {
    auto& fullest = coverage_.fullest[static_cast<std::size_t>(kind)];
    fullest = std::max(fullest.value_or(0), messages);
}

std::optional<std::string> EngineModel::violation() {
    state_ = state_hash();
    evaluated_ = 0;
    auto broken = check_invariants();
    coverage_.states[state_] |= evaluated_;
    return broken;
}

std::optional<std::string> EngineModel::check_invariants() {
    // Each is a few channels' sizes, each under its lock, and asked below again and again.
    const std::array<bool, 3> quiet_with{controller_quiet_with(0), controller_quiet_with(1),
                                         controller_quiet_with(2)};
    fill(ChannelKind::Wakes, WriterAccess::wakes_waiting(*writer_));
    fill(ChannelKind::WriterReports, comm_->writer_rx.size());
    for (std::size_t i = 0; i < 3; ++i) {
        fill(ChannelKind::Commands, DecoderAccess::commands_waiting(*decoders_[i]));
        fill(ChannelKind::DecoderEvents, comm_->decoder_rx[i].size());
        fill(ChannelKind::Blocks, WriterAccess::messages_waiting(*writer_, i));
    }

    evaluate(Invariant::WriterRunsWithAPart);
    bool any_active = false;
    for (std::size_t i = 0; i < 3; ++i)
        any_active = any_active || WriterAccess::decoder_active(*writer_, i);
    if ((WriterAccess::state_kind(*writer_) == WriterStateKind::Running) != any_active) {
        return "the writer runs without an active decoder, or does not run with one";
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const Decoder& d = *decoders_[i];
        if (quiet_for_writer(i)) {
            evaluate(Invariant::WriterPartFollowsDecoder);
            if (WriterAccess::decoder_part_in_use(*writer_, i) != d.is_active()) {
                return fmt::format("the writer's part of decoder {} disagrees with the decoder", i);
            }
        }
        if (!quiet_with[i]) continue;
        evaluate(Invariant::ControllerKnowsDecoders);
        if (i == message_decoder) {
            if (data_.message_playing != d.is_active()) {
                return "the controller's message_playing disagrees with the message decoder";
            }
        } else if (data_.holds_song[i] != (d.is_active() || DecoderAccess::is_paused(d))) {
            return fmt::format("the controller's holds_song[{}] disagrees with decoder {}", i, i);
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!quiet_with[i]) continue;
        // The message decoder, and the music outside a duck, play at the volume asked last; the
        // ducked music at the ducking volume asked before the duck.
        evaluate(Invariant::VolumeAsked);
        const float asked = i != message_decoder && ducked_to_ ? *ducked_to_ : volume_asked_;
        const float level = DecoderAccess::level_asked(*decoders_[i]);
        if (level != asked) {
            return fmt::format("decoder {} plays at {:.2f} while {:.2f} was asked", i, level,
                               asked);
        }
    }
    const std::size_t cur = data_.current_decoder;
    if (quiet_with[cur]) {
        evaluate(Invariant::PausedWithCurrentDecoder);
        // A pause outlives a song that ended before the decoder took it: the player stays
        // paused with no song held.
        if ((paused() && data_.current_holds_song()) != DecoderAccess::is_paused(*decoders_[cur])) {
            return "the controller is paused exactly when the current decoder is not";
        }
    }
    if (quiet_with[0] && quiet_with[1]) {
        if (data_.state() == PlayerState::Playing && data_.leaving[cur] == Leaving::No) {
            evaluate(Invariant::ReadsNamePlayingAndNext);
            const std::string reads = mirror_.current ? mirror_.current->title : "";
            if (reads != DecoderAccess::song_title(*decoders_[cur])) {
                return fmt::format("the reads name {} while decoder {} plays {}", reads, cur,
                                   DecoderAccess::song_title(*decoders_[cur]));
            }
            const std::string next = data_.queue->with_lock(
                [](const queue::MediaQueue& q) -> std::string {
                    return q.upcoming.empty() ? "" : q.upcoming.front().title;
                });
            const std::string next_read = mirror_.upcoming.empty() ? ""
                                                                   : mirror_.upcoming.front().title;
            if (next_read != next) {
                return fmt::format("the reads name {} as the next song while {} comes next",
                                   next_read, next);
            }
        }
    }
    if (quiet_with[0] && quiet_with[1] && data_.state() == PlayerState::Playing &&
        data_.leaving[cur] == Leaving::Skip) {
        // A skipped song fades out as the engine's current item, while the reads already name
        // the song after it, and the one after that as the next.
        evaluate(Invariant::ReadsNameAfterSkipped);
        const auto [after, then] = data_.queue->with_lock([](const queue::MediaQueue& q) {
            const auto at = [&q](std::size_t k) {
                return k < q.upcoming.size() ? q.upcoming[k].title : std::string();
            };
            return std::pair{at(0), at(1)};
        });
        const std::string reads = mirror_.current ? mirror_.current->title : "";
        const std::string next_read = mirror_.upcoming.empty() ? ""
                                                               : mirror_.upcoming.front().title;
        if (reads != after || next_read != then) {
            return fmt::format(
                "as a skipped song fades out the reads name '{}' then '{}', while "
                "'{}' then '{}' come",
                reads, next_read, after, then);
        }
    }
    if (quiet()) {
        evaluate(Invariant::NeverIdleWithSongs);
        const bool holds = decoders_[0]->is_active() || DecoderAccess::is_paused(*decoders_[0]) ||
                           decoders_[1]->is_active() || DecoderAccess::is_paused(*decoders_[1]);
        const bool songs_wait = data_.queue->with_lock(
            [](const queue::MediaQueue& q) { return !q.upcoming.empty(); });
        if (!holds && songs_wait && !paused()) {
            return "the player is idle while songs wait in the queue";
        }
    }
    return check_heard();
}

}  // namespace vellplayer::testing

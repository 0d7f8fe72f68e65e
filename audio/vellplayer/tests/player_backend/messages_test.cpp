// Debug forms of the engine messages, and the bounded channels that carry them.

#include <gtest/gtest.h>

#include <chrono>

#include "player_backend/messages.hpp"

namespace vellplayer::player_backend {
namespace {

using namespace std::chrono_literals;

// Builds a song item with no media, one artist, 44100 Hz and two channels; item_debug below spells
// out exactly these fields in declaration order.
media::MediaCore item(const char* title) {
    return media::MediaCore(nullptr, media::MediaType::Song, title, {"Artist"}, 44100, 2);
}

TEST(Messages, DebugFormsNameTheVariantAndShowThePayload) {
    // Expected debug form of item("A"): the null media prints as None, and the title and each
    // artist are quoted.
    const std::string item_debug =
        "MediaCore { media: None, media_type: Song, title: \"A\", artist: [\"Artist\"], "
        "sample_rate: 44100, channels: 2 }";

    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::Skip{}}), "Skip");
    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::ClearQueue{}}), "ClearQueue");
    // Float payloads are expected with at least one decimal place, so a whole value such as 1.0f
    // prints as 1.0 and not 1.
    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::SetVolume{0.5f}}), "SetVolume(0.5)");
    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::SetDuckingVolume{1.0f}}),
              "SetDuckingVolume(1.0)");
    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::SetCrossfade{6s}}), "SetCrossfade(6s)");
    // Durations are expected in seconds from one second up, with 1500ms giving 1.5s, and in
    // milliseconds below that, as SetFadeOut(500ms) further down shows.
    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::SetFadeIn{1500ms}}), "SetFadeIn(1.5s)");
    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::PushSong{item("A")}}),
              "PushSong(" + item_debug + ")");
    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::PlayMsg{item("A")}}),
              "PlayMsg(" + item_debug + ")");

    EXPECT_EQ(debug(ControllerQueueMsg{mirror_msg::SetDuckingVolume{0.2f}}),
              "SetDuckingVolume(0.2)");
    queue::MediaQueue playing = queue::MediaQueue::create();
    // With no current item and nothing upcoming the snapshot prints -/-; once current is A and
    // upcoming holds B it prints A/B.
    EXPECT_EQ(debug(ControllerQueueMsg{mirror_msg::Snapshot{playing}}), "Snapshot(-/-)");
    playing.current = item("A");
    playing.upcoming.push_back(item("B"));
    EXPECT_EQ(debug(ControllerQueueMsg{mirror_msg::Snapshot{playing}}), "Snapshot(A/B)");

    EXPECT_EQ(debug(ControllerDecoderMsg{decoder_cmd::ActivatePrevious{}}), "ActivatePrevious");
    EXPECT_EQ(debug(ControllerDecoderMsg{decoder_cmd::SetFadeOut{500ms}}), "SetFadeOut(500ms)");

    // The quote inside the title is escaped in the output, so the expected text carries a
    // backslash before it.
    EXPECT_EQ(debug(DecoderControllerMsg{decoder_event::SongStarted{"Tit\"le"}}),
              "SongStarted(\"Tit\\\"le\")");
    EXPECT_EQ(debug(DecoderControllerMsg{decoder_event::PreviousIgnored{}}), "PreviousIgnored");

    EXPECT_EQ(debug(DecoderWriterMsg{block_msg::Activate{44100, 2}}), "Activate(44100, 2)");
    EXPECT_EQ(debug(DecoderWriterMsg{block_msg::Data{{1, -2, 3}}}), "Data([1, -2, 3])");
    EXPECT_EQ(debug(DecoderWriterMsg{block_msg::Pause{}}), "Pause");

    EXPECT_EQ(debug(WriterControllerMsg{writer_report::DecoderTimedOut{2}}), "DecoderTimedOut(2)");
    EXPECT_EQ(debug(WriterControllerMsg{writer_report::Awake{}}), "Awake");
    EXPECT_EQ(debug(ControllerWriterMsg::Wake), "Wake");
    EXPECT_EQ(debug(ControllerPlayerMsg::Started), "Started");

    // A reply sender has no readable payload, so its debug form is only Sender { .. }; the
    // receiver half stays unused.
    auto [reply_tx, reply_rx] = common::oneshot<std::optional<Instant>>();
    EXPECT_EQ(debug(PlayerControllerMsg{player_cmd::GetCurrentSongStart{std::move(reply_tx)}}),
              "GetCurrentSongStart(Sender { .. })");
}

TEST(Messages, EleventhCommandOnAFullChannelComesBackInTheError) {
    // Filling every slot up to channel_capacity leaves no room, so the next try_send fails at once
    // instead of waiting.
    auto [tx, rx] = common::channel<PlayerControllerMsg>(channel_capacity);
    for (std::size_t i = 0; i < channel_capacity; ++i) {
        ASSERT_TRUE(tx.try_send(player_cmd::Skip{}).has_value());
    }
    // The refused command is handed back inside the error, so the caller keeps the PushSong and
    // its item.
    auto refused = tx.try_send(player_cmd::PushSong{item("Eleventh")});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, common::TrySendErrorKind::Full);
    // get_if gives null if the returned message is a different variant, and the assertion stops
    // the test before the dereference.
    const auto* push = std::get_if<player_cmd::PushSong>(&refused.error().message);
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->item.title, "Eleventh");
}

}  // namespace
}  // namespace vellplayer::player_backend

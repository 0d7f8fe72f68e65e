// Debug forms of the engine messages, and the bounded channels that carry them.

#include <gtest/gtest.h>

#include <chrono>

#include "player_backend/messages.hpp"

namespace vellplayer::player_backend {
namespace {

using namespace std::chrono_literals;

media::MediaCore item(const char* title) {
    return media::MediaCore(nullptr, media::MediaType::Song, title, {"Artist"}, 44100, 2);
}

TEST(Messages, DebugFormsNameTheVariantAndShowThePayload) {
    namespace pc = player_controller_msg;
    namespace cq = controller_queue_msg;
    namespace cd = controller_decoder_msg;
    namespace dc = decoder_controller_msg;
    namespace dw = decoder_writer_msg;
    namespace wc = writer_controller_msg;
    const std::string item_debug =
        "MediaCore { media: None, media_type: Song, title: \"A\", artist: [\"Artist\"], "
        "sample_rate: 44100, channels: 2 }";

    EXPECT_EQ(debug(PlayerControllerMsg{pc::Skip{}}), "Skip");
    EXPECT_EQ(debug(PlayerControllerMsg{pc::ClearQueue{}}), "ClearQueue");
    EXPECT_EQ(debug(PlayerControllerMsg{pc::SetVolume{0.5f}}), "SetVolume(0.5)");
    EXPECT_EQ(debug(PlayerControllerMsg{pc::SetDuckingVolume{1.0f}}), "SetDuckingVolume(1.0)");
    EXPECT_EQ(debug(PlayerControllerMsg{pc::SetCrossfade{6s}}), "SetCrossfade(6s)");
    EXPECT_EQ(debug(PlayerControllerMsg{pc::SetFadeIn{1500ms}}), "SetFadeIn(1.5s)");
    EXPECT_EQ(debug(PlayerControllerMsg{pc::PushSong{item("A")}}), "PushSong(" + item_debug + ")");
    EXPECT_EQ(debug(PlayerControllerMsg{pc::PlayMsg{item("A")}}), "PlayMsg(" + item_debug + ")");

    EXPECT_EQ(debug(ControllerQueueMsg{cq::SetDuckingVolume{0.2f}}), "SetDuckingVolume(0.2)");
    queue::MediaQueue playing = queue::MediaQueue::create();
    EXPECT_EQ(debug(ControllerQueueMsg{cq::Snapshot{playing}}), "Snapshot(-/-)");
    playing.current = item("A");
    playing.upcoming.push_back(item("B"));
    EXPECT_EQ(debug(ControllerQueueMsg{cq::Snapshot{playing}}), "Snapshot(A/B)");

    EXPECT_EQ(debug(ControllerDecoderMsg{cd::ActivatePrevious{}}), "ActivatePrevious");
    EXPECT_EQ(debug(ControllerDecoderMsg{cd::SetFadeOut{500ms}}), "SetFadeOut(500ms)");

    EXPECT_EQ(debug(DecoderControllerMsg{dc::SongStarted{"Tit\"le"}}),
              "SongStarted(\"Tit\\\"le\")");
    EXPECT_EQ(debug(DecoderControllerMsg{dc::PreviousIgnored{}}), "PreviousIgnored");

    EXPECT_EQ(debug(DecoderWriterMsg{dw::Activate{44100, 2}}), "Activate(44100, 2)");
    EXPECT_EQ(debug(DecoderWriterMsg{dw::Data{{1, -2, 3}}}), "Data([1, -2, 3])");
    EXPECT_EQ(debug(DecoderWriterMsg{dw::Pause{}}), "Pause");

    EXPECT_EQ(debug(WriterControllerMsg{wc::DecoderTimedOut{2}}), "DecoderTimedOut(2)");
    EXPECT_EQ(debug(WriterControllerMsg{wc::Awake{}}), "Awake");
    EXPECT_EQ(debug(ControllerWriterMsg::Wake), "Wake");
    EXPECT_EQ(debug(ControllerPlayerMsg::Started), "Started");

    auto [reply_tx, reply_rx] = common::oneshot<std::optional<Instant>>();
    EXPECT_EQ(debug(PlayerControllerMsg{pc::GetCurrentSongStart{std::move(reply_tx)}}),
              "GetCurrentSongStart(Sender { .. })");
}

TEST(Messages, EleventhCommandOnAFullChannelComesBackInTheError) {
    auto [tx, rx] = common::channel<PlayerControllerMsg>(channel_capacity);
    for (std::size_t i = 0; i < channel_capacity; ++i) {
        ASSERT_TRUE(tx.try_send(player_controller_msg::Skip{}).has_value());
    }
    auto refused = tx.try_send(player_controller_msg::PushSong{item("Eleventh")});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, common::TrySendErrorKind::Full);
    const auto* push = std::get_if<player_controller_msg::PushSong>(&refused.error().message);
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->item.title, "Eleventh");
}

}  // namespace
}  // namespace vellplayer::player_backend

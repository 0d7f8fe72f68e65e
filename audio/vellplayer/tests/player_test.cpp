// The engine handle against a scripted controller: each test builds the handle around its own
// controller task, so it decides whether the controller confirms its start, takes commands or
// ends. The queue handler and the mirror are the real ones.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <test_support/capture_logger.hpp>

#include "player_factory.hpp"
#include "vellplayer/player.hpp"

namespace vellplayer {
namespace {

using namespace std::chrono_literals;
using errors::PlayerError;
using errors::QueueError;
using player_backend::ControllerPlayerMsg;
using player_backend::ControllerQueueMsg;
using player_backend::PlayerControllerMsg;

// Only the title is set; the tests tell items apart by title alone.
media::MediaCore item(const std::string& title) {
    media::MediaCore core;
    core.title = title;
    return core;
}

// Polls a read until it gives what the test waits for; the mirror follows the queue handler a
// moment behind.
template <typename Read, typename Pred>
bool eventually(Read read, Pred pred) {
    // A five-second limit makes a mirror that never catches up fail the test instead of hanging
    // it, and polling every millisecond keeps the wait short once it does.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred(read())) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(VellPlayer, NoHandleWhenTheControllerNeverConfirms) {
    auto log = test_support::CaptureLogger::install();
    // The controller body returns at once without sending Started, dropping its arguments, so the
    // factory's wait for confirmation fails and create gives no handle.
    EXPECT_FALSE(detail::PlayerFactory::create([](auto, auto, auto) {}).has_value());
    // Exactly one failure log and no finish log show that startup stopped at the missing
    // confirmation.
    EXPECT_EQ(log->count("Player failed to receive message from controller"), 1u);
    EXPECT_EQ(log->count("Player finished startup process"), 0u);
}

// Ten commands fill the channel of a controller that takes none; the eleventh comes back at once
// inside MessageBufferFull. No argument is checked: any volume is passed on.
TEST(VellPlayer, EleventhCommandIsRefusedWithTheCommand) {
    auto log = test_support::CaptureLogger::install();
    // The controller hands its receiver out through this promise, so the channel stays open but
    // unread after the controller body returns.
    std::promise<common::Receiver<PlayerControllerMsg>> held;
    const detail::ControllerBody controller = [&held](auto,
                                                      common::Receiver<PlayerControllerMsg> rx,
                                                      common::Sender<ControllerPlayerMsg> started) {
        ASSERT_TRUE(started.send(ControllerPlayerMsg::Started));
        held.set_value(std::move(rx));
    };
    auto player = detail::PlayerFactory::create(controller);
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ(log->count("Player finished startup process"), 1u);
    // Blocks until the controller has stored the receiver; holding it here keeps the channel open,
    // so later sends report a full channel rather than a disconnected one.
    common::Receiver<PlayerControllerMsg> controller_rx = held.get_future().get();

    // Ten commands, one for each channel slot; out-of-range volumes such as -1.0 and 2.5 are sent
    // on unchanged.
    const std::vector<std::function<VellPlayer::Result()>> commands = {
        [&] { return player->set_volume(-1.0f); },
        [&] { return player->set_volume(2.5f); },
        [&] { return player->push_song(item("A")); },
        [&] { return player->set_fade_in(3s); },
        [&] { return player->set_fade_out(4s); },
        [&] { return player->set_crossfade(5s); },
        [&] { return player->pause(); },
        [&] { return player->play(); },
        [&] { return player->play_msg(item("M")); },
        [&] { return player->set_ducking_volume(0.3f); },
    };
    for (const auto& command : commands) EXPECT_TRUE(command().has_value());

    auto refused = player->skip_song();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, PlayerError::Kind::MessageBufferFull);
    // The error's debug form names its kind and the refused command, which is a Skip here.
    EXPECT_EQ(refused.error().debug(), "MessageBufferFull(Skip)");
    // play_msg logs when it sends, even though the controller never takes the command.
    EXPECT_EQ(log->count("Got play msg command"), 1u);

    std::vector<std::string> taken;
    while (auto msg = controller_rx.try_recv()) taken.push_back(player_backend::debug(*msg));
    ASSERT_EQ(taken.size(), 10u);
    EXPECT_EQ(taken[0], "SetVolume(-1.0)");
    EXPECT_EQ(taken[1], "SetVolume(2.5)");
    EXPECT_EQ(taken[3], "SetFadeIn(3s)");
    EXPECT_EQ(taken[9], "SetDuckingVolume(0.3)");

    // Room again: the next commands are taken.
    EXPECT_TRUE(player->restart_song().has_value());
    // Draining freed all ten slots, so restart_song and these sends each find room.
    EXPECT_TRUE(player->previous_song().has_value());
    EXPECT_TRUE(player->clear_queue().has_value());
}

// After the controller is gone every command comes back as ControllerDisconnected, while the
// reads go on answering from the last mirrored state.
TEST(VellPlayer, ReadsOutliveTheController) {
    // Set once the controller has dropped its receiver, so the test sends its commands only after
    // the channel is closed.
    std::promise<void> gone;
    const detail::ControllerBody controller = [&gone](common::Sender<ControllerQueueMsg> queue_tx,
                                                      common::Receiver<PlayerControllerMsg> rx,
                                                      common::Sender<ControllerPlayerMsg> started) {
        queue::MediaQueue playing = queue::MediaQueue::create();
        playing.current = item("A");
        playing.upcoming.push_back(item("B"));
        // Fills the volumes and the mirror through the real queue handler before confirming start,
        // so the reads have state to report after the controller ends.
        for (ControllerQueueMsg msg :
             {ControllerQueueMsg{player_backend::mirror_msg::SetVolume{1.0f}},
              ControllerQueueMsg{player_backend::mirror_msg::SetDuckingVolume{0.2f}},
              ControllerQueueMsg{player_backend::mirror_msg::Snapshot{playing}}}) {
            ASSERT_TRUE(queue_tx.send(std::move(msg)));
        }
        ASSERT_TRUE(started.send(ControllerPlayerMsg::Started));
        { auto dropped = std::move(rx); }
        gone.set_value();
    };
    auto player = detail::PlayerFactory::create(controller);
    ASSERT_TRUE(player.has_value());
    gone.get_future().wait();

    // Each refused command carries its payload back: a Skip here, then a PushSong whose item title
    // is C.
    auto refused = player->skip_song();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().debug(), "ControllerDisconnected(Skip)");
    auto refused_push = player->push_song(item("C"));
    ASSERT_FALSE(refused_push.has_value());
    EXPECT_EQ(refused_push.error().kind, PlayerError::Kind::ControllerDisconnected);
    ASSERT_TRUE(refused_push.error().command.has_value());
    EXPECT_EQ(
        std::get<player_backend::player_cmd::PushSong>(*refused_push.error().command).item.title,
        "C");

    // The snapshot reaches the mirror on the queue handler's own task, so the test polls until
    // upcoming B shows; after that, current and the volumes are read directly.
    EXPECT_TRUE(eventually([&] { return player->get_next_song(); },
                           [](const auto& r) { return r && r->title == "B"; }));
    auto current = player->get_current_song();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->title, "A");
    EXPECT_EQ(player->get_volume(), 1.0f);
    EXPECT_EQ(player->get_ducking_volume(), 0.2f);
}

// The controller confirms start but sends no snapshot, so the mirror keeps the empty queue it was
// created with, and both song reads return their errors.
TEST(VellPlayer, FreshMirrorHasNoSongs) {
    const detail::ControllerBody controller = [](auto, common::Receiver<PlayerControllerMsg>,
                                                 common::Sender<ControllerPlayerMsg> started) {
        ASSERT_TRUE(started.send(ControllerPlayerMsg::Started));
    };
    auto player = detail::PlayerFactory::create(controller);
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ(player->get_current_song().error(), QueueError::NoCurrentSong);
    EXPECT_EQ(player->get_next_song().error(), QueueError::NoNextSong);
    EXPECT_EQ(errors::debug(QueueError::NoNextSong), "NoNextSong");
}

}  // namespace
}  // namespace vellplayer

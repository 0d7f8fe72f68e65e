// The engine handle: starts the controller and the queue handler, offers commands without ever
// waiting, and answers reads from the mirror state.

#include "vellplayer/player.hpp"

#include <utility>

#include <common/log.hpp>

#include "player_backend/controller.hpp"
#include "player_factory.hpp"
#include "player_shared.hpp"
#include "queue_handler.hpp"

namespace vellplayer {

namespace {

// Log target for every line this file logs.
constexpr std::string_view target = "vellplayer::player";

using player_backend::ControllerPlayerMsg;
using player_backend::ControllerQueueMsg;
using player_backend::PlayerControllerMsg;
using player_backend::channel_capacity;

// Never waits: on a failed try_send, a full channel becomes MessageBufferFull and any other
// failure kind becomes ControllerDisconnected. The channel's own text goes into the error, so Ok
// means only that the command was queued, not that it was carried out.
VellPlayer::Result offer(detail::PlayerShared& shared, PlayerControllerMsg msg) {
    auto sent = shared.controller_tx.try_send(std::move(msg));
    if (sent) return {};
    const auto kind = sent.error().kind == common::TrySendErrorKind::Full
                          ? errors::PlayerError::Kind::MessageBufferFull
                          : errors::PlayerError::Kind::ControllerDisconnected;
    return std::unexpected(errors::PlayerError{kind, std::move(sent.error().message)});
}

// A poisoned lock gives PoisonedMutex with an empty message; otherwise the float is copied out
// while the guard holds the lock.
std::expected<float, errors::PlayerError> read_volume(queue::SharedVolume& value) {
    auto guard = value.lock();
    if (!guard)
        return std::unexpected(errors::PlayerError{errors::PlayerError::Kind::PoisonedMutex, {}});
    return **guard;
}

}  // namespace

// The factory takes the controller body as a parameter, so this same start-up sequence can run
// with a body other than run_controller.
std::optional<VellPlayer> VellPlayer::create() {
    return detail::PlayerFactory::create(player_backend::run_controller);
}

// Three channels, all of channel_capacity: commands to the controller, controller to queue
// handler, and controller back to this handle for the start-up reply.
std::optional<VellPlayer> detail::PlayerFactory::create(ControllerBody controller) {
    common::log::trace(target, "Creating message channels in player initialization");
    auto [controller_tx, controller_rx] = common::channel<PlayerControllerMsg>(channel_capacity);
    auto [queue_tx, queue_rx] = common::channel<ControllerQueueMsg>(channel_capacity);
    auto [started_tx, started_rx] = common::channel<ControllerPlayerMsg>(channel_capacity);

    // Aggregate order: mirror of an empty queue, command sender, reply receiver, two task handles
    // filled in below, then volume and ducking volume, both starting at 0.0f.
    auto shared = std::make_unique<detail::PlayerShared>(detail::PlayerShared{
        std::make_shared<queue::Mirror>(queue::MediaQueue::create()),
        std::move(controller_tx),
        std::move(started_rx),
        {},
        {},
        std::make_shared<queue::SharedVolume>(0.0f),
        std::make_shared<queue::SharedVolume>(0.0f),
    });

    common::log::trace(target, "Player is spawning controller and queue handler threads");
    // The lambda owns the channel ends; it is mutable so that each end can be moved out into the
    // controller body when it runs.
    shared->controller_task = common::spawn(
        "controller",
        [controller = std::move(controller), queue_tx = std::move(queue_tx),
         player_rx = std::move(controller_rx), player_tx = std::move(started_tx)]() mutable {
            controller(std::move(queue_tx), std::move(player_rx), std::move(player_tx));
        });
    // The queue handler shares the mirror and both volume cells with this handle, so reads here
    // see what it stores there.
    shared->queue_handler_task = queue_handler::QueueHandler::spawn(queue_handler::QueueHandler(
        shared->queue, std::move(queue_rx), shared->volume, shared->ducking_volume));

    // Blocks until the controller sends its first message. Any message counts as started and its
    // content is not looked at.
    if (!shared->controller_rx.recv()) {
        // The controller ended during its start-up. Its tasks are not stopped; they end on their
        // own once their channels close.
        common::log::error(target, "Player failed to receive message from controller");
        return std::nullopt;
    }
    common::log::info(target, "Player finished startup process");
    return VellPlayer(std::move(shared));
}

VellPlayer::VellPlayer(std::unique_ptr<detail::PlayerShared> shared) : shared_(std::move(shared)) {}
VellPlayer::VellPlayer(VellPlayer&&) noexcept = default;
VellPlayer& VellPlayer::operator=(VellPlayer&&) noexcept = default;
VellPlayer::~VellPlayer() = default;

// Every command below goes through offer, so each returns at once whatever the controller is
// doing.
VellPlayer::Result VellPlayer::push_song(media::MediaCore item) const {
    return offer(*shared_, player_backend::player_cmd::PushSong{std::move(item)});
}
VellPlayer::Result VellPlayer::set_volume(float volume) const {
    return offer(*shared_, player_backend::player_cmd::SetVolume{volume});
}
VellPlayer::Result VellPlayer::set_fade_in(Duration d) const {
    return offer(*shared_, player_backend::player_cmd::SetFadeIn{d});
}
VellPlayer::Result VellPlayer::set_fade_out(Duration d) const {
    return offer(*shared_, player_backend::player_cmd::SetFadeOut{d});
}
VellPlayer::Result VellPlayer::set_crossfade(Duration d) const {
    return offer(*shared_, player_backend::player_cmd::SetCrossfade{d});
}
VellPlayer::Result VellPlayer::skip_song() const {
    return offer(*shared_, player_backend::player_cmd::Skip{});
}
VellPlayer::Result VellPlayer::pause() const {
    return offer(*shared_, player_backend::player_cmd::Pause{});
}
VellPlayer::Result VellPlayer::play() const {
    return offer(*shared_, player_backend::player_cmd::Play{});
}
VellPlayer::Result VellPlayer::play_msg(media::MediaCore item) const {
    common::log::trace(target, "Got play msg command");
    return offer(*shared_, player_backend::player_cmd::PlayMsg{std::move(item)});
}
VellPlayer::Result VellPlayer::restart_song() const {
    return offer(*shared_, player_backend::player_cmd::RestartSong{});
}
VellPlayer::Result VellPlayer::previous_song() const {
    return offer(*shared_, player_backend::player_cmd::PreviousSong{});
}
VellPlayer::Result VellPlayer::set_ducking_volume(float volume) const {
    return offer(*shared_, player_backend::player_cmd::SetDuckingVolume{volume});
}
VellPlayer::Result VellPlayer::clear_queue() const {
    return offer(*shared_, player_backend::player_cmd::ClearQueue{});
}

// set_volume only queues a command, so a read right after it can still give the older value;
// before any update this is 0.0f.
std::expected<float, errors::PlayerError> VellPlayer::get_volume() const {
    return read_volume(*shared_->volume);
}

std::expected<float, errors::PlayerError> VellPlayer::get_ducking_volume() const {
    return read_volume(*shared_->ducking_volume);
}

// The song is copied while the lock is held, so the caller's copy stays valid after the queue
// changes.
std::expected<media::MediaCore, errors::QueueError> VellPlayer::get_current_song() const {
    auto guard = shared_->queue->lock();
    if (!guard) return std::unexpected(errors::QueueError::PoisonedMutex);
    if (!(*guard)->current) return std::unexpected(errors::QueueError::NoCurrentSong);
    return *(*guard)->current;
}

// Only the first upcoming song is copied; an empty upcoming list gives NoNextSong even when a
// current song plays.
std::expected<media::MediaCore, errors::QueueError> VellPlayer::get_next_song() const {
    auto guard = shared_->queue->lock();
    if (!guard) return std::unexpected(errors::QueueError::PoisonedMutex);
    if ((*guard)->upcoming.empty()) return std::unexpected(errors::QueueError::NoNextSong);
    return (*guard)->upcoming.front();
}

}  // namespace vellplayer

// The controller's start-up handshake, its loop over five receivers and the writer's events.

#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include <common/log.hpp>
#include <common/panic.hpp>

#include "player_backend/controller_state.hpp"

namespace vellplayer::player_backend {

namespace {

enum Branch : std::size_t { PlayerBranch = 0, WriterBranch = 1, FirstDecoderBranch = 2 };
constexpr std::size_t branch_count = 5;

// Each pass starts polling at a branch drawn uniformly at random, so that no receiver is always
// polled last and none starves while the others stay busy.
std::size_t random_start_branch() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, branch_count - 1);
    return pick(generator);
}

bool wait_for_writer_start(ControllerComm& comm) {
    auto msg = comm.writer_rx.recv();
    if (!msg) {
        common::log::error(controller_target,
                           "Writer to controller message channel closed on startup");
        return false;
    }
    if (std::holds_alternative<writer_report::Started>(*msg)) {
        common::log::debug(controller_target, "Writer confirmed running by controller");
    } else {
        common::log::warn(controller_target, "Unexpected message from writer on startup");
    }
    return true;
}

bool wait_for_decoder_start(ControllerComm& comm, std::size_t i) {
    auto msg = comm.decoder_rx[i].recv();
    if (!msg) {
        common::log::error(controller_target,
                           "Decoder {} to controller message channel closed on startup", i);
        return false;
    }
    if (std::holds_alternative<decoder_event::Started>(*msg)) {
        common::log::debug(controller_target, "Decoder {} confirmed running by controller", i);
    } else {
        common::log::warn(controller_target, "Unexpected message from decoder {} on startup", i);
    }
    return true;
}

// Messages start and stop at full level over the ducked music, so the message decoder plays
// without fades.
bool zero_message_decoder_fades(ControllerComm& comm) {
    common::log::trace(controller_target, "Settings msg channel fade values to 0");
    return send_to_decoder(comm, message_decoder, decoder_cmd::SetFadeIn{Duration::zero()},
                           "set fade in") &&
           send_to_decoder(comm, message_decoder, decoder_cmd::SetFadeOut{Duration::zero()},
                           "set fade out");
}

struct WriterEventHandler {
    ControllerComm& comm;
    ControllerData& data;

    void operator()(const writer_report::Started&) const {
        common::log::warn(controller_target, "Writer confirmed running after startup");
    }
    void operator()(const writer_report::Awake&) const {
        common::log::debug(controller_target, "Writer confirmed awake");
    }
    void operator()(const writer_report::Asleep&) const {
        common::log::debug(controller_target, "Writer confirmed asleep");
        data.writer_asleep = true;
    }
    // A music decoder that ran dry at the writer (a slow card) is not heard until its sound
    // comes back (its Sounding): the duck does not wait for it, and it takes the ducked level
    // before its next block.
    void operator()(const writer_report::DecoderTimedOut& msg) const {
        common::log::warn(controller_target,
                          "Writer received decoder timeout message from decoder {}", msg.index);
        if (msg.index >= data.heard.size()) return;
        data.heard[msg.index] = false;
        start_message_if_ducked(comm, data);
    }
};

bool has_held(const ControllerComm& comm, std::size_t branch) {
    if (branch == WriterBranch) return !comm.writer_held.empty();
    return branch >= FirstDecoderBranch && !comm.decoder_held[branch - FirstDecoderBranch].empty();
}

bool receiver_ready(ControllerComm& comm, std::size_t branch) {
    switch (branch) {
        case PlayerBranch: return comm.player_rx.ready();
        case WriterBranch: return comm.writer_rx.ready();
        default: return comm.decoder_rx[branch - FirstDecoderBranch].ready();
    }
}

// The branch of this pass: held events count as ready, in the same cyclic order from `start`.
std::size_t next_branch(ControllerComm& comm, common::Select& select, std::size_t start) {
    if (!comm.holds_events()) return select.wait(start);
    for (std::size_t k = 0;; ++k) {
        const std::size_t branch = (start + k) % branch_count;
        if (has_held(comm, branch) || receiver_ready(comm, branch)) return branch;
    }
}

// The oldest held event of a task, else the next one on its channel; nothing once it is closed.
template <typename T>
std::optional<T> take_event(std::deque<T>& held, common::Receiver<T>& rx) {
    if (!held.empty()) {
        T msg = std::move(held.front());
        held.pop_front();
        return msg;
    }
    auto msg = rx.try_recv();
    if (!msg) return std::nullopt;
    return std::move(*msg);
}

// Takes the ready message of one branch; false when that channel is closed (the loop ends).
bool take_player_msg(ControllerComm& comm, ControllerData& data) {
    common::log::trace(controller_target, "Received message from player");
    auto msg = comm.player_rx.try_recv();
    if (!msg) {
        common::log::error(controller_target, "Player to controller message channel closed");
        return false;
    }
    handle_player_msg(std::move(*msg), comm, data);
    return true;
}

bool take_writer_msg(ControllerComm& comm, ControllerData& data) {
    common::log::trace(controller_target, "Received message from writer");
    auto msg = take_event(comm.writer_held, comm.writer_rx);
    if (!msg) {
        common::log::error(controller_target, "Writer to controller message channel closed");
        return false;
    }
    handle_writer_msg(std::move(*msg), comm, data);
    return true;
}

bool take_decoder_msg(ControllerComm& comm, ControllerData& data, std::size_t i) {
    constexpr std::string_view received[] = {"Received message from decoder 0",
                                             "Received message from decoder 1",
                                             "Received message from decoder m"};
    common::log::trace(controller_target, "{}", received[i]);
    auto msg = take_event(comm.decoder_held[i], comm.decoder_rx[i]);
    if (!msg) {
        common::log::error(controller_target, "Decoder {} to controller message channel closed", i);
        return false;
    }
    handle_decoder_msg(std::move(*msg), comm, data, i);
    return true;
}

}  // namespace

ControllerData ControllerData::create() {
    ControllerData data;
    data.queue = std::make_shared<queue::EngineQueue>();
    return data;
}

bool controller_start_up(ControllerComm& comm, ControllerData& data) {
    if (!wait_for_writer_start(comm)) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!wait_for_decoder_start(comm, i)) return false;
    }
    common::log::trace(controller_target, "Sending volume update to queue handler");
    if (!send_queue_update(comm, mirror_msg::SetVolume{data.volume}) ||
        !send_queue_update(comm, mirror_msg::SetDuckingVolume{data.ducking_volume})) {
        common::log::error(controller_target,
                           "Controller to queue handler message channel closed on startup: {}",
                           common::send_closed_text);
        return false;
    }
    common::log::trace(controller_target, "Sending confirm running to player");
    if (auto sent = comm.player_tx.send(ControllerPlayerMsg::Started); !sent) {
        common::log::error(controller_target,
                           "Controller to player message channel closed on startup: {}",
                           sent.error().text());
        return false;
    }
    return zero_message_decoder_fades(comm);
}

void controller_loop(ControllerComm comm, ControllerData data) {
    common::Select select{&comm.player_rx, &comm.writer_rx, &comm.decoder_rx[0],
                          &comm.decoder_rx[1], &comm.decoder_rx[2]};
    for (;;) {
        // The select only tells which branch is ready; the message itself is taken below, so the
        // other branches keep theirs for a later pass.
        const std::size_t branch = next_branch(comm, select, random_start_branch());
        bool open = false;
        switch (branch) {
            case PlayerBranch: open = take_player_msg(comm, data); break;
            case WriterBranch: open = take_writer_msg(comm, data); break;
            default: open = take_decoder_msg(comm, data, branch - FirstDecoderBranch); break;
        }
        if (!open) return;
    }
}

void run_controller_tasks(ControllerComm comm, ControllerData data) {
    common::log::debug(controller_target, "Controller initialized - starting loop");
    if (!controller_start_up(comm, data)) return;
    controller_loop(std::move(comm), std::move(data));
    common::log::warn(controller_target, "Controller loop exited");
}

void handle_writer_msg(WriterControllerMsg msg, ControllerComm& comm, ControllerData& data) {
    std::visit(WriterEventHandler{comm, data}, msg);
}

}  // namespace vellplayer::player_backend

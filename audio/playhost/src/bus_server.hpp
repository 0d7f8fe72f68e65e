#pragma once
// The player object on the system bus. One thread, the bus thread, owns the connection: it decodes
// every call, answers the quick ones at once and hands item builds to worker threads, whose
// outcomes come back through an eventfd, so that every reply is sent from the bus thread.
//
// The calls of one sender take effect in the order they arrived, whatever their kind: a call that
// finds an earlier call of its sender still unanswered (an item being built, or a command waiting
// for room in the engine's channel) takes a turn in the call order, and its step runs on a worker
// once the earlier turns have run; its reply follows theirs. Every item build takes a turn, so
// songs and messages reach the engine in the order their calls arrived, whoever sent them. A call
// with nothing of its sender ahead of it is answered at once: no read or command waits for
// another sender's build.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <systemd/sd-bus.h>

#include <common/sdbus.hpp>

#include "call_order.hpp"
#include "event_handles.hpp"
#include "handlers.hpp"
#include "player_port.hpp"
#include "worker_pool.hpp"

namespace playhost {

class BusServer {
public:
    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and places the player object
    // at its path; the object answers calls to the connection's unique name from the first turn of
    // the loop. `workers` run the item builds and must outlive the server. Call from the thread
    // that will run().
    [[nodiscard]] static std::expected<std::unique_ptr<BusServer>, common::sdbus::BusError> connect(
        std::unique_ptr<PlayerPort> player, WorkerPool& workers);

    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;
    // Waits for the work it handed to the workers; their replies are not sent.
    ~BusServer();

    // Requests the well-known name, replacing an owner that allows it and never queueing: an
    // owner that does not allow replacement makes this fail.
    [[nodiscard]] std::expected<void, common::sdbus::BusError> request_name();

    // Serves calls until stop(); gives the loop's result (negative errno on failure).
    int run();
    // Ends run() soon; may be called from any thread.
    void stop();

    std::string unique_name() const;

private:
    struct Completion {
        std::uint64_t call;
        Reply reply;
    };
    // What the bus thread makes of a call before it looks at the call's sender: the reply, decided
    // from the call alone (errors, introspection, properties); a method that the engine answers at
    // once; or a method that builds an item first.
    struct EngineCall {
        Method method;
        Argument argument;
    };
    struct ItemBuild {
        Method method;
        std::string path;
    };
    using Decision = std::variant<Reply, EngineCall, ItemBuild>;
    struct PendingCall {
        common::sdbus::MessagePtr message;
        std::string sender;
    };

    BusServer(std::unique_ptr<PlayerPort> player, WorkerPool& workers);

    static int on_message(sd_bus_message* m, void* userdata, sd_bus_error* error) noexcept;
    static int on_wakeup(sd_event_source* s, int fd, std::uint32_t revents,
                         void* userdata) noexcept;
    void dispatch(sd_bus_message* m);
    static Decision decide(sd_bus_message* m);
    static Decision decide_player(sd_bus_message* m, std::string_view member);
    static Reply decide_properties(sd_bus_message* m, std::string_view member);
    // Gives the call a turn: its build starts at once, any other step waits for the earlier turns.
    void enter_line(sd_bus_message* m, std::string sender, Decision decision);
    void start_build(std::uint64_t turn, std::uint64_t call, ItemBuild build);
    void push_in_turn(std::uint64_t call, BuildOutcome built,
                      common::Clock::time_point deadline) noexcept;       // worker threads
    void answer_in_turn(std::uint64_t call, Decision decision) noexcept;  // worker threads
    void complete(std::uint64_t call, Reply reply);                       // worker threads
    // Hands a job to the workers, counted until it returns: the server is destroyed only once
    // none is left, since the jobs and the steps they run reply through it.
    void submit(std::function<void()> job);
    void job_done() noexcept;  // worker threads
    void send_completions();

    std::unique_ptr<PlayerPort> player_;
    std::thread::id bus_thread_ =
        std::this_thread::get_id();  // the one thread that touches the bus
    EventPtr event_;
    common::sdbus::BusPtr bus_;
    common::sdbus::SlotPtr slot_;
    UniqueFd wakeup_fd_;
    EventSourcePtr wakeup_source_;

    std::mutex done_mutex_;
    std::condition_variable all_done_;
    std::vector<Completion>
        done_;  // guarded by done_mutex_; filled by workers, drained by the bus thread
    std::size_t jobs_running_ = 0;  // guarded by done_mutex_; handed to the workers, not yet done
    std::atomic<bool> stop_requested_{false};

    // The steps of the calls that took a turn, in the order the calls arrived (turns taken on the
    // bus thread, steps run by the workers).
    CallOrder call_order_;

    // Bus thread only: how many calls each sender has unanswered, by unique bus name (senders with
    // none are left out), and those calls by their number.
    std::unordered_map<std::string, std::size_t> unanswered_;
    std::map<std::uint64_t, PendingCall> pending_;
    std::uint64_t next_call_ = 0;

    WorkerPool& workers_;
};

}  // namespace playhost

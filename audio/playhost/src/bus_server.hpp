#pragma once
// The player object on the system bus. One thread, the bus thread, owns the connection: it decodes
// every call, answers the quick ones at once and hands item builds to worker threads, whose
// outcomes come back through an eventfd, so that every reply is sent from the bus thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    // Waits for the builds it handed to the workers; their replies are not sent.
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

    BusServer(std::unique_ptr<PlayerPort> player, WorkerPool& workers);

    static int on_message(sd_bus_message* m, void* userdata, sd_bus_error* error) noexcept;
    static int on_wakeup(sd_event_source* s, int fd, std::uint32_t revents,
                         void* userdata) noexcept;
    void dispatch(sd_bus_message* m);
    void dispatch_player(sd_bus_message* m, std::string_view member);
    void dispatch_properties(sd_bus_message* m, std::string_view member);
    void start_build(sd_bus_message* m, Method method, Argument argument);
    void push_in_turn(std::uint64_t call, BuildOutcome built,
                      common::Clock::time_point deadline) noexcept;  // worker threads
    void complete(std::uint64_t call, Reply reply);                  // worker threads
    // The end of a worker's part in a build; once none is left the server may be destroyed.
    void build_done() noexcept;  // worker threads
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
    std::size_t builds_running_ = 0;  // guarded by done_mutex_; handed to the workers, not yet done
    std::atomic<bool> stop_requested_{false};

    // The engine commands of the builds, in the order their calls arrived (turns taken on the bus
    // thread, steps run by the workers).
    CallOrder call_order_;

    // Bus thread only: calls whose build runs on a worker, by their turn in call_order_.
    std::map<std::uint64_t, common::sdbus::MessagePtr> pending_;

    WorkerPool& workers_;
};

}  // namespace playhost

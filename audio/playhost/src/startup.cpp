#include "startup.hpp"

#include <chrono>
#include <random>
#include <system_error>
#include <thread>

#include <common/log.hpp>
#include <common/os_error.hpp>
#include <common/panic.hpp>
#include <fmt/format.h>

#include "engine_port.hpp"
#include "handlers.hpp"
#include "host_dbus.hpp"
#include "media_folder.hpp"
#include "stdout_logger.hpp"
#include "worker_pool.hpp"

namespace playhost {

namespace {

// Paces the initial pushes so that the engine's command channel (10 places) never fills.
constexpr auto pause_after_push = std::chrono::milliseconds(5);

// The I/O error's debug form, as every program of the system reports an errno.
std::string io_error_debug(const std::error_code& e) { return common::os_error_debug(e.value()); }

// Every entry the builder accepts, in listing order; refusals are logged and skipped.
std::vector<MediaCore> build_folder_items(const PlayerPort& player) {
    const auto names = common::expect_ok(
        list_folder(std::string(media_folder)),
        fmt::format("Failed to list the media folder {}", media_folder), io_error_debug);
    std::vector<MediaCore> items;
    for (const std::string& name : names) {
        const std::string path = std::string(media_folder) + name;
        auto item = build_song(player, path);
        if (item) items.push_back(std::move(*item));
    }
    return items;
}

// A new order at every start: the generator is seeded from the operating system's entropy.
void shuffle_from_os_entropy(std::vector<MediaCore>& items) {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
    std::mt19937_64 generator(seed);
    shuffle_items(items, generator);
}

// The threads that run the blocking part of bus calls: one per core, as many as can make progress
// at once. Built first, before anything else can fail for want of threads.
std::unique_ptr<WorkerPool> build_workers() {
    try {
        return std::make_unique<WorkerPool>(std::max(1U, std::thread::hardware_concurrency()));
    } catch (const std::system_error& e) {
        common::panic(fmt::format("Failed building the Runtime: {}", e.what()));
    }
}

}  // namespace

void run_service() {
    auto workers = build_workers();
    common::log::set_logger(std::make_shared<StdoutLogger>());

    auto engine = common::expect_some(vellplayer::VellPlayer::create(),
                                      "The engine gave no handle: its controller did not start");
    auto player = std::make_unique<EnginePort>(std::move(engine));

    auto items = build_folder_items(*player);
    shuffle_from_os_entropy(items);
    for (MediaCore& item : items) {
        common::expect_ok(player->push_song(std::move(item)), "Failed to push an initial item",
                          [](const PlayerError& e) { return e.debug(); });
        std::this_thread::sleep_for(pause_after_push);
    }

    host_dbus(std::move(player), *workers);
}

}  // namespace playhost

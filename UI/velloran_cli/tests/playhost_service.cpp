/*
 * Sets up the player service's test world and runs it as a child process. The constructor enters a
 * private mount namespace, lays tmpfs over /opt and /home, generates two songs and a message as
 * tone MP3s, creates the paced sink and then calls start. start launches the program with its
 * output in a log file numbered by run, and returns only once the log shows the server running and
 * the bus name is taken. stop kills the child and waits for the name to leave the bus. log and
 * wait_for_log read the latest run's file, so each restart is judged by a fresh log.
 */
#include "playhost_service.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <test_support/dbusmock_peer.hpp>
#include <test_support/mp3_fixtures.hpp>
#include <test_support/private_journal.hpp>

namespace console_test {

PlayhostService::PlayhostService(double song_seconds) {
    test_support::enter_private_mount_namespace();
    test_support::mount_tmpfs("/opt");
    std::filesystem::create_directories("/opt/media/audio");
    test_support::ToneMp3 tone;
    tone.seconds = song_seconds;
    tone.title = "First";
    // The second song reuses the same settings and changes only the title and frequency, so both
    // songs last song_seconds.
    test_support::make_tone_mp3(songs[0], tone);
    tone.title = "Second";
    tone.frequency = 660.0;
    test_support::make_tone_mp3(songs[1], tone);

    test_support::mount_tmpfs("/home");
    std::filesystem::create_directories("/home/alarm/Message");
    test_support::ToneMp3 message;
    message.seconds = 1.0;
    message.title = "Message";
    message.frequency = 880.0;
    test_support::make_tone_mp3("/home/alarm/Message/message.mp3", message);

    sink_ = std::make_unique<test_support::PacedSink>();
    start();
}

PlayhostService::~PlayhostService() { stop(); }

void PlayhostService::start() {
    // A start while the child still runs does nothing, and runs_ keeps pointing at the current
    // log.
    if (process_) return;
    ++runs_;
    test_support::ChildOptions options;
    options.program = PLAYHOST_PATH;
    options.stdout_file = dir_ / ("playhost-" + std::to_string(runs_) + ".log");
    options.stderr_to_stdout = true;
    process_.emplace(options);
    if (!wait_for_log("DBus Server Running") ||
        !test_support::wait_for_bus_name("org.velloran.player")) {
        throw std::runtime_error("playhost did not come up: " + log());
    }
}

void PlayhostService::stop() {
    if (!process_) return;
    // The service has no shutdown path: it runs until it is killed.
    process_.reset();
    test_support::wait_for_bus_name("org.velloran.player", false);
}

std::string PlayhostService::log() const {
    return test_support::read_file(dir_ / ("playhost-" + std::to_string(runs_) + ".log"));
}

bool PlayhostService::wait_for_log(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace console_test

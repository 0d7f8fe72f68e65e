#include "playhost_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <test_support/dbusmock_peer.hpp>
#include <test_support/mp3_fixtures.hpp>
#include <test_support/private_journal.hpp>

extern char** environ;

namespace console_test {

PlayhostService::PlayhostService(double song_seconds) {
    test_support::enter_private_mount_namespace();
    test_support::mount_tmpfs("/opt");
    std::filesystem::create_directories("/opt/media/audio");
    test_support::ToneMp3 tone;
    tone.seconds = song_seconds;
    tone.title = "First";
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
    if (pid_ > 0) return;
    ++runs_;
    const std::string out = (dir_ / ("playhost-" + std::to_string(runs_) + ".log")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(PLAYHOST_PATH), nullptr};
    const int rc = ::posix_spawn(&pid_, PLAYHOST_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("starting playhost: ") + std::strerror(rc));
    }
    if (!wait_for_log("DBus Server Running") ||
        !test_support::wait_for_bus_name("org.velloran.player")) {
        throw std::runtime_error("playhost did not come up: " + log());
    }
}

void PlayhostService::stop() {
    if (pid_ <= 0) return;
    // The service has no shutdown path: it runs until it is killed.
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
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

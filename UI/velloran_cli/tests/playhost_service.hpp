#pragma once
// The real player service for the console's tests, run in the test's private mount namespace
// (which a PrivateJournal has made): a tmpfs over /opt holds a generated media folder at
// /opt/media/audio/, a tmpfs over /home the message /home/alarm/Message/message.mp3, and the
// sound goes to the paced sink. The service is killed when the object goes.

#include <memory>
#include <optional>
#include <string>

#include <test_support/child_process.hpp>
#include <test_support/paced_sink.hpp>
#include <test_support/temp_dir.hpp>

namespace console_test {

class PlayhostService {
public:
    // Makes the folders (songs of `song_seconds` each) and starts the service.
    explicit PlayhostService(double song_seconds = 30.0);
    PlayhostService(const PlayhostService&) = delete;
    PlayhostService& operator=(const PlayhostService&) = delete;
    ~PlayhostService();

    // Starts the service and waits until it serves the player on the bus.
    void start();
    // Kills it and waits until its name is gone from the bus.
    void stop();

    // What the service wrote on standard output.
    std::string log() const;
    // Waits up to 10 s until the log holds `text`.
    bool wait_for_log(const std::string& text) const;

    static constexpr const char* songs[] = {"/opt/media/audio/first.mp3",
                                            "/opt/media/audio/second.mp3"};

private:
    test_support::TempDir dir_;
    std::unique_ptr<test_support::PacedSink> sink_;
    std::optional<test_support::ChildProcess> process_;
    int runs_ = 0;
};

}  // namespace console_test

// The real service when the engine's command channel is full.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "service_fixture.hpp"

namespace playhost {
namespace {

using namespace std::chrono_literals;
using testing::args;
using testing::CallResult;
using testing::player_path;
using testing::ServiceTest;
using testing::tone;

// A sound device that takes a few milliseconds of sound and then blocks every write, until the
// test drains it: the engine's writer, then its decoders and its controller stop taking messages,
// so the command channel fills and stays full for as long as the test wants.
class StalledSink {
public:
    StalledSink() {
        const auto fifo = dir_ / "stalled.fifo";
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("open fifo");
        ::fcntl(fd_, F_SETPIPE_SZ, 4096);
        config_ = std::make_unique<test_support::ScopedAlsaConfig>(
            "pcm_type.velloransink { lib \"" VELLORAN_ALSA_SINK_PLUGIN
            "\" }\n"
            "pcm.!default { type velloransink fifo \"" +
            fifo.string() +
            "\" }\n"
            "pcm.null { type null }\n");
    }
    ~StalledSink() {
        stop_ = true;
        if (drain_.joinable()) drain_.join();
        ::close(fd_);
    }
    bool wait_until_full() const {
        for (int i = 0; i < 500; ++i) {
            int queued = 0;
            if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued >= 4096) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // From now on everything written is taken at once.
    void drain() {
        drain_ = std::thread([this] {
            char buf[4096];
            while (!stop_) {
                if (::read(fd_, buf, sizeof buf) <= 0) std::this_thread::sleep_for(1ms);
            }
        });
    }

private:
    test_support::TempDir dir_;
    int fd_ = -1;
    std::unique_ptr<test_support::ScopedAlsaConfig> config_;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// Calls that find the engine's command channel full are answered with an error at once; once the
// engine has caught up, calls succeed again. Every fade-in command goes on to the playing decoder,
// which the stalled device holds, so the controller stops taking commands after a few.
TEST_F(ServiceTest, FullCommandChannelIsAnErrorReply) {
    StalledSink stalled;
    test_support::make_tone_mp3(media_ / "song.mp3", tone("Song"));
    auto service = start_serving();
    ASSERT_TRUE(stalled.wait_until_full());

    struct Replies {
        int ok = 0;
        int full = 0;
        int other = 0;
    } replies;
    auto on_reply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        auto* r = static_cast<Replies*>(userdata);
        const sd_bus_error* e = sd_bus_message_get_error(m);
        if (e == nullptr) {
            ++r->ok;
        } else if (std::string(e->name) == "org.velloran.player.Error.MessageBufferFull") {
            ++r->full;
        } else {
            ++r->other;
        }
        return 0;
    };
    constexpr int calls = 40;
    for (int i = 0; i < calls; ++i) {
        sd_bus_message* raw = nullptr;
        ASSERT_GE(sd_bus_message_new_method_call(client_.get(), &raw, "org.velloran.player",
                                                 player_path, "org.velloran.player", "SetFadeIn"),
                  0);
        common::sdbus::MessagePtr m(raw);
        ASSERT_GE(sd_bus_message_append(raw, "u", 3U), 0);
        ASSERT_GE(sd_bus_call_async(client_.get(), nullptr, raw, on_reply, &replies, 10'000'000),
                  0);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (replies.ok + replies.full + replies.other < calls &&
           std::chrono::steady_clock::now() < deadline) {
        if (sd_bus_process(client_.get(), nullptr) == 0) sd_bus_wait(client_.get(), 100'000);
    }
    EXPECT_EQ(replies.other, 0);
    EXPECT_GE(replies.ok,
              10);  // the channel's ten places, and what the engine took before it stopped
    EXPECT_GT(replies.full, 0);
    EXPECT_EQ(replies.ok + replies.full, calls);
    stalled.drain();
    bool accepted = false;
    for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
        accepted = call("Play").error_name.empty();
        if (!accepted) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(
        service->wait_for_output("DEBUG [playhost] Resumed from dbus"));  // written after all
    const std::string out = service->out();
    std::size_t logged = 0;
    const std::string record = "DEBUG [playhost] Fade in set to 3 from dbus";
    for (auto at = out.find(record); at != std::string::npos; at = out.find(record, at + 1))
        ++logged;
    EXPECT_EQ(logged, static_cast<std::size_t>(replies.ok));  // refused calls write no record
}

}  // namespace
}  // namespace playhost

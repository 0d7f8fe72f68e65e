// The real LED programs, each run in a private mount namespace whose /dev is a tmpfs holding a
// regular 4096-byte file as "gpiomem" (bind-mounted from a temporary folder, so the test reads
// the words the program wrote). Needs root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <test_support/temp_dir.hpp>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* programs[] = {GLOW_BREATHE_PATH, GLOW_FLASH_2_PATH, GLOW_FLASH_5_PATH};

// Child side of the start, between fork and exec: only plain system calls. A failed step ends the
// child with 120 + the step, so that the test shows which one.
[[noreturn]] void enter_namespace_and_exec(const char* program, const char* null_stage,
                                           const char* gpiomem, int out, int err) {
    const auto fail = [](int step) { _exit(120 + step); };
    if (::unshare(CLONE_NEWNS) != 0) fail(1);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(2);
    // Keep the real /dev/null reachable before the tmpfs hides it.
    if (::mount("/dev/null", null_stage, nullptr, MS_BIND, nullptr) != 0) fail(3);
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) fail(4);
    int fd = ::open("/dev/null", O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) fail(5);
    ::close(fd);
    if (::mount(null_stage, "/dev/null", nullptr, MS_BIND, nullptr) != 0) fail(6);
    if (gpiomem != nullptr) {
        fd = ::open("/dev/gpiomem", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) fail(7);
        ::close(fd);
        if (::mount(gpiomem, "/dev/gpiomem", nullptr, MS_BIND, nullptr) != 0) fail(8);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail(9);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    ::execv(program, argv);
    _exit(130);
}

// One program run; killed and reaped when the test ends, however it ends.
class NamespacedProgram {
public:
    NamespacedProgram(const char* program, bool with_gpiomem) {
        const fs::path null_stage = dir_ / "null";
        test_support::write_file(null_stage, "");
        if (with_gpiomem) {
            // Word 2 starts all ones, so a rewrite of more than pin 23's bits shows.
            std::string window(4096, '\0');
            std::memset(window.data() + 8, 0xFF, 4);
            test_support::write_file(gpiomem_, window);
        }
        const int out = ::open((dir_ / "stdout").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        const int err = ::open((dir_ / "stderr").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        const std::string gpiomem = gpiomem_.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            enter_namespace_and_exec(program, null_stage.c_str(),
                                     with_gpiomem ? gpiomem.c_str() : nullptr, out, err);
        }
        ::close(out);
        ::close(err);
    }
    NamespacedProgram(const NamespacedProgram&) = delete;
    NamespacedProgram& operator=(const NamespacedProgram&) = delete;
    ~NamespacedProgram() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void terminate() const { ::kill(pid_, SIGTERM); }

    // The wait status once the program has ended, or nothing after 10 s.
    std::optional<int> wait_for_end() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status_;
    }

    std::array<std::uint32_t, 1024> words() const {
        std::array<std::uint32_t, 1024> w{};
        const std::string bytes = test_support::read_file(gpiomem_);
        std::memcpy(w.data(), bytes.data(), std::min(bytes.size(), sizeof w));
        return w;
    }

    // Polls the window until pin 23 is an output and has been both set and cleared.
    bool wait_for_pin_driven() const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto w = words();
            if (((w[2] >> 9) & 7) == 1 && (w[7] & (1u << 23)) && (w[10] & (1u << 23))) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::string out() const { return test_support::read_file(dir_ / "stdout"); }
    std::string err() const { return test_support::read_file(dir_ / "stderr"); }

private:
    test_support::TempDir dir_;
    fs::path gpiomem_ = dir_ / "gpiomem";
    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST(LedPrograms, DrivePin23UntilKilledBySigterm) {
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        NamespacedProgram run(program, true);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.wait_for_pin_driven()) << run.err();
        const auto w = run.words();
        EXPECT_EQ(w[2], ~(std::uint32_t{7} << 9) | (std::uint32_t{1} << 9));
        EXPECT_EQ(w[7], 1u << 23);
        EXPECT_EQ(w[10], 1u << 23);

        run.terminate();
        const auto status = run.wait_for_end();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
        EXPECT_EQ(run.out(), "");
        EXPECT_EQ(run.err(), "");
    }
}

TEST(LedPrograms, WithoutGpiomemPrintTheOpenFailureAndExit101) {
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        NamespacedProgram run(program, false);
        ASSERT_TRUE(run.started());
        const auto status = run.wait_for_end();
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 101);
        EXPECT_EQ(run.out(),
                  "Failed to open /dev/gpiomem: "
                  "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n");
        const std::string err = run.err();
        EXPECT_NE(err.find("panicked: could not map the GPIO registers: ()"), std::string::npos)
            << err;
    }
}

}  // namespace

#include "common/log.hpp"

#include <atomic>
#include <mutex>

namespace common::log {

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<Logger> logger;  // guarded by mutex
};

// Never destroyed: tasks whose handles were dropped may still write records while the program
// runs its exit handlers, after every ordinary static object is gone.
Installed& installed() {
    static Installed* const slot = new Installed;
    return *slot;
}

std::atomic<int> installed_max{0};  // 0: no back end

}  // namespace

std::string_view level_word(Level level) noexcept {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "";
}

void set_logger(std::shared_ptr<Logger> logger) {
    auto& slot = installed();
    std::lock_guard lk(slot.mutex);
    installed_max.store(logger ? static_cast<int>(logger->max_level()) : 0,
                        std::memory_order_relaxed);
    slot.logger = std::move(logger);
}

std::shared_ptr<Logger> current_logger() {
    auto& slot = installed();
    std::lock_guard lk(slot.mutex);
    return slot.logger;
}

bool enabled(Level level) noexcept {
    return static_cast<int>(level) <= installed_max.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    const auto logger = current_logger();
    if (logger) logger->write(Record{level, target, message});
}

}  // namespace common::log

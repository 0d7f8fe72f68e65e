#include "common/log.hpp"

#include <atomic>
#include <mutex>

namespace common::log {

namespace {

std::mutex logger_mutex;
std::shared_ptr<Logger> installed;                   // guarded by logger_mutex
std::atomic<int> installed_max{0};                   // 0: no back end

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
    std::lock_guard lk(logger_mutex);
    installed_max.store(logger ? static_cast<int>(logger->max_level()) : 0, std::memory_order_relaxed);
    installed = std::move(logger);
}

std::shared_ptr<Logger> current_logger() {
    std::lock_guard lk(logger_mutex);
    return installed;
}

bool enabled(Level level) noexcept {
    return static_cast<int>(level) <= installed_max.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
    std::shared_ptr<Logger> logger;
    {
        std::lock_guard lk(logger_mutex);
        logger = installed;
    }
    if (logger) logger->write(Record{level, target, message});
}

}  // namespace common::log

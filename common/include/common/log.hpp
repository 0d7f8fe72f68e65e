#pragma once
// The levelled logging facade. Code writes records with a level and a target (its module path);
// the program installs one back end at start-up (standard output for the player service, the
// journal for the console). Without a back end, records are dropped.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace common::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// The level's word as the records show it ("ERROR", "WARN", ...).
std::string_view level_word(Level level) noexcept;

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

class Logger {
public:
    virtual ~Logger() = default;
    // Most verbose level this back end takes.
    virtual Level max_level() const noexcept = 0;
    // Called from any thread.
    virtual void write(const Record& record) noexcept = 0;
};

// Installs the back end for the rest of the process (or for a test: replaces the one before).
void set_logger(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> current_logger();

bool enabled(Level level) noexcept;
void write(Level level, std::string_view target, std::string_view message) noexcept;

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level)) return;
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Trace, target, f, std::forward<Args>(args)...);
}

}  // namespace common::log

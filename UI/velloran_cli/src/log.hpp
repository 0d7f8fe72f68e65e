#pragma once
// The console's records, with the source location of the statement that writes them. They go
// through the installed back end; without one (or below its level) nothing is written.

#include <source_location>
#include <string_view>

#include <common/log.hpp>

namespace velloran_cli::log {

void record(common::log::Level level, std::string_view target, std::string_view message,
            const std::source_location& where) noexcept;

inline void error(std::string_view target, std::string_view message,
                  const std::source_location& where = std::source_location::current()) noexcept {
    record(common::log::Level::Error, target, message, where);
}
inline void warn(std::string_view target, std::string_view message,
                 const std::source_location& where = std::source_location::current()) noexcept {
    record(common::log::Level::Warn, target, message, where);
}
inline void info(std::string_view target, std::string_view message,
                 const std::source_location& where = std::source_location::current()) noexcept {
    record(common::log::Level::Info, target, message, where);
}

}  // namespace velloran_cli::log

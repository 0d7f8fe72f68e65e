#pragma once
// The error of the connection check and the hotspot functions: either a failure of the bus
// (passed up unchanged from the bus library) or one of a fixed set of texts.

#include <string>
#include <string_view>
#include <variant>

#include <common/sdbus.hpp>

namespace nm_dbus {

enum class TextError {
    FailedToIdentifyConnectionState,
    CouldNotFindHotspot,
    NoConnectionSettingsFound,
    NoIdFound,
    CouldNotDowncastId,
    HotspotAlreadyActive,
    HotspotAlreadyInactive,
};

std::string_view message(TextError e) noexcept;

class Error {
public:
    Error(common::sdbus::BusError e) : value_(std::move(e)) {}
    Error(TextError e) : value_(e) {}

    bool is_bus() const noexcept { return std::holds_alternative<common::sdbus::BusError>(value_); }
    // Null for a text error.
    const common::sdbus::BusError* bus_error() const noexcept {
        return std::get_if<common::sdbus::BusError>(&value_);
    }
    // Null for a bus error.
    const TextError* text_error() const noexcept { return std::get_if<TextError>(&value_); }

    // The plain message: the text, or "name: message" of the bus error.
    std::string display() const;
    // The text in double quotes, or the bus error as
    // BusError { name: "…", message: "…" } (error replies) or BusError { errno: N, message: "…" }.
    std::string debug() const;

private:
    std::variant<common::sdbus::BusError, TextError> value_;
};

}  // namespace nm_dbus

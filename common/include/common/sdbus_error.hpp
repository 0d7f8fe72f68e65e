#pragma once
// For code that makes sd-bus calls: an owning sd_bus_error and its conversion to BusError.

#include <systemd/sd-bus.h>

#include "common/sdbus.hpp"

namespace common::sdbus {

class ErrorBox {
public:
    ErrorBox() = default;
    ErrorBox(const ErrorBox&) = delete;
    ErrorBox& operator=(const ErrorBox&) = delete;
    ~ErrorBox() { sd_bus_error_free(&error_); }
    sd_bus_error* get() noexcept { return &error_; }
    bool is_set() const noexcept { return sd_bus_error_is_set(&error_); }
    BusError to_error(int return_code) const {
        return is_set() ? BusError::from(error_.name, error_.message, return_code)
                        : BusError::from_errno(return_code);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace common::sdbus

#pragma once
// Debug form of an operating-system error, as the programs' failure reports show it:
// Os { code: 2, kind: NotFound, message: "No such file or directory" }
// One form for every program, so that the LED programs and the player service report an errno
// alike.

#include <string>
#include <string_view>

namespace common {

// The kind's name for an errno; errnos without a kind of their own are "Uncategorized".
[[nodiscard]] std::string_view os_error_kind(int code) noexcept;

// The whole debug form of an errno, with the system's text for it.
[[nodiscard]] std::string os_error_debug(int code);

}  // namespace common

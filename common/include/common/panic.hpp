#pragma once
// Unrecoverable errors. A panic is an exception that only a thread's entry function or main
// catches: the report goes to standard error, and only that thread ends (or, on the main thread,
// the program with exit status 101).

#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace common {

inline constexpr int panic_exit_status = 101;

class Panic : public std::exception {
public:
    explicit Panic(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Throws a Panic carrying the message.
[[noreturn]] void panic(std::string message);

// Writes the standard report of a panic on thread `thread_name` to standard error.
void report_panic(std::string_view thread_name, std::string_view message) noexcept;

// Runs `body` as a thread's entry: a panic (or a stray standard exception) is reported and ends
// only this thread. Returns false when the body panicked.
bool run_thread(std::string_view thread_name, const std::function<void()>& body) noexcept;

// Runs `body` as a program's main: returns its exit status, or 101 after a panic report.
int run_main(const std::function<int()>& body) noexcept;

// Names the calling thread (at most 15 characters are kept by the kernel).
void set_thread_name(std::string_view name) noexcept;

// The standard report of an unexpected failed result: the value, or a panic with `what`
// followed by ": " and the error's text as `describe` renders it.
template <typename T, typename E, typename Describe>
T expect_ok(std::expected<T, E> result, std::string_view what, Describe&& describe) {
    if (!result) {
        panic(std::string(what) + ": " + std::string(describe(result.error())));
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// The standard report of an absent value.
template <typename T>
T expect_some(std::optional<T> value, std::string_view what) {
    if (!value) {
        panic(std::string(what));
    }
    return std::move(*value);
}

}  // namespace common

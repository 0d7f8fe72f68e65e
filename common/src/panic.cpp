/*
 * Turns failures in a thread body into a report on stderr instead of letting them escape. panic
 * throws a Panic with its message; guarded catches it, or any other exception, prints "thread
 * 'name' panicked: message" and returns false. run_thread and run_main wrap a body this way, and
 * run_main gives panic_exit_status whenever the body threw.
 */
#include "common/panic.hpp"

#include <pthread.h>

#include <cstdio>
#include <new>
#include <string>
#include <system_error>

namespace common {

void panic(std::string message) { throw Panic(std::move(message)); }

void report_panic(std::string_view thread_name, std::string_view message) noexcept {
    std::fprintf(stderr, "thread '%.*s' panicked: %.*s\n", static_cast<int>(thread_name.size()),
                 thread_name.data(), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

namespace {

// bad_alloc is caught before std::exception, from which it derives, so it is reported with a fixed
// message and not its own what().
template <typename Body>
bool guarded(std::string_view thread_name, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const Panic& p) {
        report_panic(thread_name, p.what());
    } catch (const std::bad_alloc&) {
        report_panic(thread_name, "memory allocation failed");
    } catch (const std::exception& e) {
        report_panic(thread_name, e.what());
    } catch (...) {
        report_panic(thread_name, "unknown exception");
    }
    return false;
}

}  // namespace

bool run_thread(std::string_view thread_name, const std::function<void()>& body) noexcept {
    return guarded(thread_name, body);
}

int run_main(const std::function<int()>& body) noexcept {
    int status = panic_exit_status;
    if (!guarded("main", [&] { status = body(); })) {
        return panic_exit_status;
    }
    return status;
}

void set_thread_name(std::string_view name) noexcept {
    // Linux thread names hold at most 15 bytes plus the terminator, and pthread_setname_np refuses
    // a longer one, so the name is cut to fit.
    char buf[16] = {};
    name.copy(buf, sizeof buf - 1);
    pthread_setname_np(pthread_self(), buf);
}

}  // namespace common

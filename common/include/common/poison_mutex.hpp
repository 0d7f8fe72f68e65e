#pragma once
// A mutex that guards one value and remembers a holder that failed: when a guard is released while
// its thread unwinds from a panic, the mutex is marked poisoned and every later lock reports it.

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace common {

struct PoisonError {};

template <typename T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              unwinding_at_lock_(other.unwinding_at_lock_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > unwinding_at_lock_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() const noexcept { return owner_->value_; }
        T* operator->() const noexcept { return &owner_->value_; }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex* owner) noexcept
            : owner_(owner), unwinding_at_lock_(std::uncaught_exceptions()) {}
        PoisonMutex* owner_;
        int unwinding_at_lock_;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : value_(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Waits for the lock. A poisoned mutex is released again and reported.
    [[nodiscard]] std::expected<Guard, PoisonError> lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::unexpected(PoisonError{});
        }
        return Guard(this);
    }

    [[nodiscard]] bool is_poisoned() {
        std::lock_guard lk(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    T value_{};              // guarded by mutex_
};

}  // namespace common

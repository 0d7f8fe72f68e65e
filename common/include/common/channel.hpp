#pragma once
// Bounded multi-producer, single-consumer channels, a select over several receivers, and a
// one-shot channel. A channel closes when its last sender or its receiver is gone.
//
// Wake-ups cost more than the work most messages carry, so both sides wake the other sparingly:
// a receiver is woken only while it waits, and blocked senders only once the queue has drained to
// half its capacity (or the receiver went away).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace common {

template <typename T>
class Receiver;
template <typename T>
class OneshotReceiver;

using Clock = std::chrono::steady_clock;

// Wakes the one thread that consumes from one or several channels.
class Signal {
public:
    std::uint64_t seq() {
        std::lock_guard lk(m_);
        return seq_;
    }
    void notify() {
        std::lock_guard lk(m_);
        ++seq_;
        if (waiters_ > 0) cv_.notify_all();
    }
    // Waits until a notify after `seen`; false when the deadline passed first.
    bool wait(std::uint64_t seen, std::optional<Clock::time_point> deadline = std::nullopt) {
        std::unique_lock lk(m_);
        ++waiters_;
        bool changed = true;
        if (deadline) {
            changed = cv_.wait_until(lk, *deadline, [&] { return seq_ != seen; });
        } else {
            cv_.wait(lk, [&] { return seq_ != seen; });
        }
        --waiters_;
        return changed;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t seq_ = 0;  // guarded by m_
    int waiters_ = 0;        // guarded by m_
};

// A receiver that a select can wait on.
class Selectable {
public:
    // True when a receive would not wait: a message is queued or the channel is closed.
    virtual bool ready() = 0;
    // Routes this receiver's wake-ups to `signal`.
    virtual void attach(std::shared_ptr<Signal> signal) = 0;

protected:
    ~Selectable() = default;
};

enum class TrySendErrorKind { Full, Closed };

// The runtime's fixed texts for failed sends.
inline constexpr const char* send_closed_text = "channel closed";
inline constexpr const char* send_full_text = "no available capacity";

template <typename T>
struct SendError {
    T message;
    static constexpr const char* text() { return send_closed_text; }
};

template <typename T>
struct TrySendError {
    TrySendErrorKind kind;
    T message;
    const char* text() const {
        return kind == TrySendErrorKind::Full ? send_full_text : send_closed_text;
    }
};

enum class RecvError { Empty, Closed, Timeout };

namespace detail {

template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap), signal(std::make_shared<Signal>()) {}
    std::mutex m;
    std::condition_variable room_cv;
    std::deque<T> queue;  // guarded by m
    const std::size_t capacity;
    std::size_t senders = 1;          // guarded by m
    bool receiver_alive = true;       // guarded by m
    std::size_t waiting_senders = 0;  // guarded by m
    std::shared_ptr<Signal> signal;   // guarded by m; the receiver's wake-up
    // guarded by m; told, as room_cv, when room appears for a sender waiting in send_taking
    std::shared_ptr<Signal> room_signal;

    bool closed_for_receiver() const { return senders == 0; }
};

}  // namespace detail

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lk(state_->m);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Waits for room, then queues the message. Fails, handing it back, once the receiver is gone.
    [[nodiscard]] std::expected<void, SendError<T>> send(T message) {
        std::shared_ptr<Signal> signal;
        {
            std::unique_lock lk(state_->m);
            if (state_->receiver_alive && state_->queue.size() >= state_->capacity) {
                ++state_->waiting_senders;
                state_->room_cv.wait(lk, [&] {
                    return !state_->receiver_alive || state_->queue.size() < state_->capacity;
                });
                --state_->waiting_senders;
            }
            if (!state_->receiver_alive) return std::unexpected(SendError<T>{std::move(message)});
            state_->queue.push_back(std::move(message));
            signal = state_->signal;
        }
        signal->notify();
        return {};
    }

    // Waits for room like send, but meanwhile takes every message that arrives on `rx` (the
    // channel back from this channel's receiver) into `taken`, in order. Two tasks that send to
    // each other over bounded channels would otherwise wait on each other for good once both
    // channels are full; the one that sends this way keeps the other one going. A channel keeps
    // one such waiting sender's wake-up (the controller is the only one), so at most one sender
    // of a channel may use it.
    template <typename U>
    [[nodiscard]] std::expected<void, SendError<T>> send_taking(T message, Receiver<U>& rx,
                                                                std::deque<U>& taken) {
        const std::shared_ptr<Signal> wake = rx.current_signal();
        bool waiting = false;
        for (;;) {
            const auto seen = wake->seq();
            for (auto m = rx.try_recv(); m; m = rx.try_recv()) taken.push_back(std::move(*m));
            std::shared_ptr<Signal> signal;
            {
                std::lock_guard lk(state_->m);
                if (waiting) {
                    --state_->waiting_senders;
                    state_->room_signal.reset();
                    waiting = false;
                }
                if (!state_->receiver_alive)
                    return std::unexpected(SendError<T>{std::move(message)});
                if (state_->queue.size() < state_->capacity) {
                    state_->queue.push_back(std::move(message));
                    signal = state_->signal;
                } else {
                    ++state_->waiting_senders;
                    state_->room_signal = wake;
                    waiting = true;
                }
            }
            if (signal) {
                signal->notify();
                return {};
            }
            wake->wait(seen);
        }
    }

    // Queues the message without waiting; a full or closed channel hands it back.
    [[nodiscard]] std::expected<void, TrySendError<T>> try_send(T message) {
        std::shared_ptr<Signal> signal;
        {
            std::lock_guard lk(state_->m);
            if (!state_->receiver_alive)
                return std::unexpected(
                    TrySendError<T>{TrySendErrorKind::Closed, std::move(message)});
            if (state_->queue.size() >= state_->capacity)
                return std::unexpected(TrySendError<T>{TrySendErrorKind::Full, std::move(message)});
            state_->queue.push_back(std::move(message));
            signal = state_->signal;
        }
        signal->notify();
        return {};
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
    friend struct ChannelTestAccess;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    // Whether the receiver is gone; only the tests ask (a send says so itself).
    [[nodiscard]] bool is_closed() const {
        std::lock_guard lk(state_->m);
        return !state_->receiver_alive;
    }

    void release() noexcept {
        if (!state_) return;
        std::shared_ptr<Signal> signal;
        {
            std::lock_guard lk(state_->m);
            if (--state_->senders == 0) signal = state_->signal;
        }
        if (signal) signal->notify();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver final : public Selectable {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for the next message; nothing once the channel is closed and drained.
    [[nodiscard]] std::optional<T> recv() {
        for (;;) {
            auto signal = current_signal();
            const auto seen = signal->seq();
            auto r = try_recv();
            if (r) return std::move(*r);
            if (r.error() == RecvError::Closed) return std::nullopt;
            signal->wait(seen);
        }
    }

    // Takes a queued message without waiting: Empty, or Closed once closed and drained.
    [[nodiscard]] std::expected<T, RecvError> try_recv() {
        std::unique_lock lk(state_->m);
        if (state_->queue.empty()) {
            return std::unexpected(state_->closed_for_receiver() ? RecvError::Closed
                                                                 : RecvError::Empty);
        }
        T message = std::move(state_->queue.front());
        state_->queue.pop_front();
        const bool wake_senders = state_->waiting_senders > 0 &&
                                  state_->queue.size() <= state_->capacity / 2;
        const std::shared_ptr<Signal> room_signal = wake_senders ? state_->room_signal : nullptr;
        lk.unlock();
        if (wake_senders) state_->room_cv.notify_all();
        if (room_signal) room_signal->notify();
        return message;
    }

    // Waits until the deadline for the next message: Timeout, or Closed once closed and drained.
    [[nodiscard]] std::expected<T, RecvError> recv_until(Clock::time_point deadline) {
        for (;;) {
            auto signal = current_signal();
            const auto seen = signal->seq();
            auto r = try_recv();
            if (r || r.error() == RecvError::Closed) return r;
            if (!signal->wait(seen, deadline)) {
                r = try_recv();
                if (r || r.error() == RecvError::Closed) return r;
                return std::unexpected(RecvError::Timeout);
            }
        }
    }

    bool ready() override {
        std::lock_guard lk(state_->m);
        return !state_->queue.empty() || state_->closed_for_receiver();
    }

    void attach(std::shared_ptr<Signal> signal) override {
        std::lock_guard lk(state_->m);
        state_->signal = std::move(signal);
    }

    [[nodiscard]] std::size_t size() const {
        std::lock_guard lk(state_->m);
        return state_->queue.size();
    }

    // Calls `visit` with each waiting message, oldest first, taking none: the step-by-step engine
    // tests hash what is in flight into the state they reached.
    template <typename Visit>
    void for_each_waiting(Visit&& visit) const {
        std::lock_guard lk(state_->m);
        for (const T& msg : state_->queue) visit(msg);
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t);
    template <typename U>
    friend class Sender;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    std::shared_ptr<Signal> current_signal() {
        std::lock_guard lk(state_->m);
        return state_->signal;
    }

    void release() noexcept {
        if (!state_) return;
        std::deque<T> dropped;  // items are released outside the lock
        std::shared_ptr<Signal> room_signal;
        {
            std::lock_guard lk(state_->m);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            room_signal = state_->room_signal;
        }
        state_->room_cv.notify_all();
        if (room_signal) room_signal->notify();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A bounded channel of `capacity` messages with one sender (copy it for more) and one receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(std::max<std::size_t>(capacity, 1));
    return {Sender<T>(state), Receiver<T>(state)};
}

// Waits on several receivers at once. The branches share one wake-up signal, so the receivers must
// not be used by another select while this one exists.
class Select {
public:
    Select(std::initializer_list<Selectable*> branches);
    explicit Select(std::vector<Selectable*> branches);

    // Polls the branches in cyclic order from `start` and returns the first ready one; sleeps
    // while none is.
    std::size_t wait(std::size_t start);
    // The same with a deadline: nothing when none became ready in time.
    std::optional<std::size_t> wait_until(std::size_t start, Clock::time_point deadline);
    // One poll without waiting.
    std::optional<std::size_t> poll(std::size_t start);

    std::size_t size() const { return branches_.size(); }

private:
    std::vector<Selectable*> branches_;
    std::shared_ptr<Signal> signal_;
};

namespace detail {

template <typename T>
struct OneshotState {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;      // guarded by m
    bool sender_alive = true;    // guarded by m
    bool receiver_alive = true;  // guarded by m
};

}  // namespace detail

template <typename T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    ~OneshotSender() {
        if (!state_) return;
        {
            std::lock_guard lk(state_->m);
            state_->sender_alive = false;
        }
        state_->cv.notify_all();
    }
    // Delivers the value; hands it back when the receiver is gone.
    [[nodiscard]] std::expected<void, T> send(T value) && {
        auto state = std::move(state_);
        {
            std::lock_guard lk(state->m);
            state->sender_alive = false;
            if (!state->receiver_alive) return std::unexpected(std::move(value));
            state->value = std::move(value);
        }
        state->cv.notify_all();
        return {};
    }

private:
    template <typename U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    ~OneshotReceiver() {
        if (!state_) return;
        std::lock_guard lk(state_->m);
        state_->receiver_alive = false;
    }
    // Waits for the value; nothing when the sender went away without sending.
    [[nodiscard]] std::optional<T> recv() {
        std::unique_lock lk(state_->m);
        state_->cv.wait(lk, [&] { return state_->value.has_value() || !state_->sender_alive; });
        return std::exchange(state_->value, std::nullopt);
    }
    // As recv, giving up at the deadline (RecvError::Timeout) or on a dropped sender (Closed).
    [[nodiscard]] std::expected<T, RecvError> recv_until(Clock::time_point deadline) {
        std::unique_lock lk(state_->m);
        if (!state_->cv.wait_until(
                lk, deadline, [&] { return state_->value.has_value() || !state_->sender_alive; })) {
            return std::unexpected(RecvError::Timeout);
        }
        if (!state_->value) return std::unexpected(RecvError::Closed);
        return *std::exchange(state_->value, std::nullopt);
    }

private:
    template <typename U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace common

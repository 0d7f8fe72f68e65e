#pragma once
// Keeps the engine commands of item-building calls (PushSong, PlayMsg) in the order the calls
// arrived, while their builds run side by side on the workers and end in any order. A client that
// sends several pushes without waiting for the replies gets its songs queued as it sent them.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace playhost {

class CallOrder {
public:
    // What a call does once its turn comes (the engine command and the reply). It must not throw:
    // later turns wait for it. It may wait (for room in the engine's command channel): it runs
    // outside the gate's lock, so the bus thread and the other workers never wait for it.
    using Step = std::move_only_function<void()>;

    // The next call's place in line. Bus thread: the order of the calls as they arrived.
    [[nodiscard]] std::uint64_t take_turn();

    // Hands over the work of `turn`, from the worker that built its item; every turn is finished
    // exactly once, a failed build too (with the step that only replies), or later turns wait for
    // good. The steps run one at a time, in turn order: when every earlier turn's step has run and
    // no other worker is running steps, this worker runs its own, then the later ones that are
    // ready, and returns once the next turn is not ready yet. Otherwise the step is left for the
    // worker that runs the turn before it, and this returns at once.
    void finish(std::uint64_t turn, Step step);

private:
    std::mutex m_;
    std::uint64_t next_turn_ = 0;          // guarded by m_; given by take_turn
    std::uint64_t next_to_run_ = 0;        // guarded by m_; the oldest turn whose step has not run
    bool running_ = false;                 // guarded by m_; a worker is running steps
    std::map<std::uint64_t, Step> ready_;  // guarded by m_; finished turns waiting for their turn
};

}  // namespace playhost

#pragma once
// Keeps calls in the order they arrived: each call that takes a turn has its step (its engine
// command, or only its reply) run once every earlier turn's step has run, while the item builds of
// PushSong and PlayMsg run side by side on the workers and end in any order. A client that sends
// several calls without waiting for the replies gets them carried out as it sent them, whatever
// their kind.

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

    // Hands over the step of a call that builds nothing, from the bus thread, which must not run
    // steps: one of them may wait for the engine. Gives true when the step's turn has come and no
    // worker runs steps; the caller then has run_ready() called on a worker (the gate counts that
    // worker as running already, so no other starts). Otherwise the step is left, as in finish().
    [[nodiscard]] bool place(std::uint64_t turn, Step step);
    // Runs the ready steps in turn order, as finish() does; only after place() gave true.
    void run_ready();

private:
    // With the lock held and running_ set: runs every step whose turn has come, then clears
    // running_.
    void run_steps(std::unique_lock<std::mutex>& lk);

    std::mutex m_;
    std::uint64_t next_turn_ = 0;          // guarded by m_; given by take_turn
    std::uint64_t next_to_run_ = 0;        // guarded by m_; the oldest turn whose step has not run
    bool running_ = false;                 // guarded by m_; a worker is running steps
    std::map<std::uint64_t, Step> ready_;  // guarded by m_; finished turns waiting for their turn
};

}  // namespace playhost

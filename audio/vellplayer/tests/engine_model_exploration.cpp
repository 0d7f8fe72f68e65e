// The exploration: each scenario run in every order of its window (or in seeded random orders),
// each order from a new model, closed by the same checks.

#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <test_support/capture_logger.hpp>

#include "engine_model.hpp"
#include "engine_model_media.hpp"

namespace vellplayer::testing {

namespace {

// Runs the scenario once; `choose(n)` picks one of n possible steps.
std::optional<std::string> run_order(const OrderScenario& sc,
                                     const std::function<std::size_t(std::size_t)>& choose,
                                     std::vector<std::string>& trace, Coverage& coverage) {
    EngineModel m(sc.fade_in, sc.fade_out, sc.crossfade);
    // The model counts into the exploration's coverage itself: most of what an order reaches was
    // reached before, and a set of the order's own, merged after, would hold each of its states
    // once more.
    m.coverage() = std::move(coverage);
    std::string why;
    const auto fail = [&](const std::string& what) {
        coverage = std::move(m.coverage());
        return fmt::format("{} ({}); {}; after: {}", what, why, m.describe(),
                           fmt::join(trace, ", "));
    };
    const auto play_for = [&](double s) {
        const double from = m.seconds();
        return m.run_until([&] { return m.seconds() >= from + s; }, s + 1, why);
    };
    for (const Command& song : sc.songs) m.give(song);
    if (!play_for(sc.lead_in)) return fail("the lead-in did not play");
    for (const Command& c : sc.commands) {
        if (c.after > 0 && !play_for(c.after)) return fail("the commands' gaps did not play");
        m.give(c);
    }
    for (std::size_t k = 0; k < sc.window; ++k) {
        const auto steps = m.enabled();
        if (steps.empty()) {
            if (m.quiet()) break;
            why = "every thread waits: a wait cycle";
            return fail("the threads stopped");
        }
        const Step step = steps[choose(steps.size()) % steps.size()];
        trace.push_back(step.name());
        if (auto failure = m.take(step)) {
            why = *failure;
            return fail("a thread waits");
        }
        if (auto v = m.violation()) {
            why = *v;
            return fail("an invariant broke");
        }
    }
    // The closing checks, from whatever the scenario left: the songs still queued play out and a
    // song pushed now is heard after them, alone once its crossfade is over; Pause silences it,
    // Play brings it back, and a message is heard over it.
    const auto step_on = [&](const char* what, const std::function<bool()>& done, double s) {
        return m.run_until(done, s, why) ? std::optional<std::string>() : fail(what);
    };
    // The scenario's commands are taken first, so that a pause among them is seen.
    if (!m.run_until([&] { return m.commands_waiting() == 0; }, 1.0, why)) {
        return fail("the commands are not taken");
    }
    // A Pause taken while the music played leaves it paused and silent, whatever song ended
    // meanwhile.
    if (m.pause_held()) {
        // What is in flight plays out, and the writer drains to sleep.
        if (!m.run_until([] { return false; }, 2.0 + sc.fade_out, why) &&
            why != "not reached in time" && why != "nothing more happens") {
            return fail("the paused player does not hold together");
        }
        if (!m.paused() || m.sounding_songs() > 0) {
            why = "a song plays";
            return fail("a pause taken while playing does not hold");
        }
    }
    if (m.paused()) m.give({"Play"});
    m.give({"Push Z", 8.0});
    if (auto f = step_on(
            "the queued songs and a song pushed after them are not heard",
            [&] { return m.heard("Z") > heard_level && m.sounding_songs() == 1 && m.playing(); },
            m.queued_seconds() + 8.0 + 2.0 * sc.fade_in)) {
        return f;
    }
    m.give({"Pause"});
    if (auto f = step_on(
            "pause does not silence the music",
            [&] { return m.heard("Z") == 0.0 && m.player_paused(); }, 2.0)) {
        return f;
    }
    m.give({"Play"});
    if (auto f = step_on(
            "play does not bring the music back", [&] { return m.heard("Z") > 0.05; }, 2.0)) {
        return f;
    }
    m.give({"Msg Y", 0.5});
    if (auto f = step_on(
            "a message is not heard", [&] { return m.heard("Y") > heard_level; },
            2.0 + ramp_seconds)) {
        return f;
    }
    coverage = std::move(m.coverage());
    return std::nullopt;
}

// Runs one order again with the engine's records captured, and gives them (all but the per-frame
// ones) for the failure's report.
std::string records_of(const OrderScenario& sc,
                       const std::function<std::size_t(std::size_t)>& choose) {
    const auto previous = common::log::current_logger();
    const auto logger = test_support::CaptureLogger::install();
    std::vector<std::string> trace;
    Coverage ignored;
    (void)run_order(sc, choose, trace, ignored);
    common::log::set_logger(previous);
    std::string text = "\nrecords of that order:";
    for (const auto& r : logger->records()) {
        if (r.level != common::log::Level::Trace) text += "\n  " + r.message;
    }
    return text;
}

}  // namespace

Exploration explore(const OrderScenario& sc, std::size_t max_orders, std::size_t random_orders,
                    unsigned seed) {
    Exploration result;
    if (random_orders > 0) {
        std::mt19937 rng(seed);
        for (std::size_t r = 0; r < random_orders; ++r) {
            std::vector<std::string> trace;
            const std::mt19937 at_start = rng;
            auto failure = run_order(
                sc, [&](std::size_t n) { return rng() % n; }, trace, result.coverage);
            ++result.orders;
            if (failure) {
                std::mt19937 replay = at_start;
                result.failure = fmt::format("seed {} order {}: {}", seed, r, *failure) +
                                 records_of(sc, [&](std::size_t n) { return replay() % n; });
                return result;
            }
        }
        return result;
    }
    // Depth first over the choices of the window; each order replays the choices made so far.
    std::vector<std::size_t> prefix;
    for (;;) {
        std::vector<std::size_t> chosen, fanout;
        std::vector<std::string> trace;
        auto failure = run_order(
            sc,
            [&](std::size_t n) {
                const std::size_t k = chosen.size();
                const std::size_t c = k < prefix.size() ? prefix[k] : 0;
                chosen.push_back(c);
                fanout.push_back(n);
                return c;
            },
            trace, result.coverage);
        ++result.orders;
        if (failure) {
            std::size_t k = 0;
            result.failure = *failure + records_of(sc, [&](std::size_t n) {
                return (k < chosen.size() ? chosen[k++] : 0) % n;
            });
            return result;
        }
        std::size_t j = chosen.size();
        while (j > 0 && chosen[j - 1] + 1 >= fanout[j - 1]) --j;
        result.exhausted = j == 0;
        if (result.exhausted || result.orders >= max_orders) return result;
        prefix.assign(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(j));
        ++prefix.back();
    }
}

}  // namespace vellplayer::testing

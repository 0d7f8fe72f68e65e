// The play queue's operations and the queue handler that applies the controller's updates to the
// mirror and the shared volume values.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <test_support/capture_logger.hpp>

#include "queue.hpp"
#include "queue_handler.hpp"

namespace vellplayer::queue {
namespace {

using player_backend::ControllerQueueMsg;

// A song with no artists; describe shows only its title.
MediaCore item(const std::string& title) {
    return MediaCore(nullptr, media::MediaType::Song, title, {}, 44100, 2);
}

// "upcoming [A B] history [C] current D fading_in -": history listed oldest first.
std::string describe(const MediaQueue& q) {
    // Joins titles with single spaces, adding the separator only once s holds more than the
    // opening bracket.
    auto list = [](const auto& items) {
        std::string s = "[";
        for (const auto& i : items) s += (s.size() > 1 ? " " : "") + i.title;
        return s + "]";
    };
    // An empty current or fading_in slot prints as -.
    return "upcoming " + list(q.upcoming) + " history " + list(q.history) + " current " +
           (q.current ? q.current->title : "-") + " fading_in " +
           (q.fading_in ? q.fading_in->title : "-");
}

// An empty string for current or fading_in leaves that slot unset; history is pushed in the given
// order, so its last element is the most recent, as the previous_song cases rely on.
MediaQueue make_queue(std::vector<std::string> upcoming, std::vector<std::string> history,
                      std::string current, std::string fading_in) {
    MediaQueue q = MediaQueue::create();
    for (auto& t : upcoming) q.upcoming.push_back(item(t));
    for (auto& t : history) q.history.push_back(item(t));
    if (!current.empty()) q.current = item(current);
    if (!fading_in.empty()) q.fading_in = item(fading_in);
    return q;
}

// Steps of the table: the operations of the queue.
struct Skip {};
struct FillNext {};
struct EndFade {};
struct PreviousSong {};
struct Clear {};
struct EndFadePrevious {};
struct FillPrevious {};
struct Add {
    std::string title;
};
struct PlayNext {
    std::string title;
};
using Step = std::variant<Skip, FillNext, EndFade, PreviousSong, Clear, EndFadePrevious,
                          FillPrevious, Add, PlayNext>;

// Lets table rows write add("N") where a Step is expected.
Step add(const std::string& title) { return Add{title}; }

// Maps each step to one queue method; the value that end_fade_previous returns is discarded.
void apply(MediaQueue& q, const Step& step) {
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, Skip>)
                q.skip();
            else if constexpr (std::is_same_v<T, FillNext>)
                q.fill_next();
            else if constexpr (std::is_same_v<T, EndFade>)
                q.end_fade();
            else if constexpr (std::is_same_v<T, PreviousSong>)
                q.previous_song();
            else if constexpr (std::is_same_v<T, Clear>)
                q.clear();
            else if constexpr (std::is_same_v<T, EndFadePrevious>)
                (void)q.end_fade_previous();
            else if constexpr (std::is_same_v<T, FillPrevious>)
                q.fill_previous();
            else if constexpr (std::is_same_v<T, Add>)
                q.add_song(item(op.title));
            else
                q.play_next(item(op.title));
        },
        step);
}

// A table row: the starting queue, steps applied in order, and the describe text expected after
// the last step.
struct QueueCase {
    const char* name;
    MediaQueue start;
    std::vector<Step> steps;
    const char* expected;
};

std::vector<QueueCase> queue_cases() {
    // Shared step values, so that rows read as short sequences of operations.
    const Step skip{Skip{}}, next{FillNext{}}, end_fade{EndFade{}}, previous{PreviousSong{}},
        clear{Clear{}};
    std::vector<QueueCase> c;
    c.push_back({"skip with empty upcoming moves current to history",
                 make_queue({}, {}, "A", ""),
                 {skip},
                 "upcoming [] history [A] current - fading_in -"});
    // skip prefers fading_in over upcoming: A goes to history, B becomes current and C stays
    // upcoming.
    c.push_back({"skip takes fading_in before upcoming",
                 make_queue({"C"}, {}, "A", "B"),
                 {skip},
                 "upcoming [C] history [A] current B fading_in -"});
    c.push_back({"skip takes the front of upcoming",
                 make_queue({"B", "C"}, {}, "A", ""),
                 {skip},
                 "upcoming [C] history [A] current B fading_in -"});
    c.push_back({"end_fade without fading_in leaves upcoming alone",
                 make_queue({"B"}, {}, "A", ""),
                 {end_fade},
                 "upcoming [B] history [A] current - fading_in -"});
    c.push_back({"end_fade moves fading_in into current",
                 make_queue({"C"}, {}, "A", "B"),
                 {end_fade},
                 "upcoming [C] history [A] current B fading_in -"});
    // Unlike end_fade, the outgoing current A returns to the front of upcoming instead of going to
    // history, and fading_in B takes its place.
    c.push_back({"end_fade_previous puts current back in front",
                 make_queue({"C"}, {"H"}, "A", "B"),
                 {EndFadePrevious{}},
                 "upcoming [A C] history [H] current B fading_in -"});
    c.push_back({"previous_song with empty history keeps the song: it starts again",
                 make_queue({"B"}, {}, "A", ""),
                 {previous},
                 "upcoming [B] history [] current A fading_in -"});
    // History's last element H2 becomes current and A goes to the front of upcoming, while
    // fading_in F is left as it was.
    c.push_back({"previous_song takes the most recent",
                 make_queue({}, {"H1", "H2"}, "A", "F"),
                 {previous},
                 "upcoming [A] history [H1] current H2 fading_in F"});
    // fill_next fills current first, then fading_in, each time taking the front of upcoming; with
    // both slots taken or upcoming empty it does nothing.
    c.push_back({"next fill into current",
                 make_queue({"A", "B"}, {}, "", ""),
                 {next},
                 "upcoming [B] history [] current A fading_in -"});
    c.push_back({"next fill into fading_in",
                 make_queue({"B", "C"}, {}, "A", ""),
                 {next},
                 "upcoming [C] history [] current A fading_in B"});
    c.push_back({"next fill with both slots taken changes nothing",
                 make_queue({"C"}, {}, "A", "B"),
                 {next},
                 "upcoming [C] history [] current A fading_in B"});
    c.push_back({"next fill on empty upcoming changes nothing",
                 make_queue({}, {"H"}, "", ""),
                 {next},
                 "upcoming [] history [H] current - fading_in -"});
    c.push_back({"previous fill takes the top of history",
                 make_queue({}, {"H1", "H2"}, "A", ""),
                 {FillPrevious{}},
                 "upcoming [] history [H1] current A fading_in H2"});
    // With empty history the replay of A ends up replacing A itself, so unlike the
    // end_fade_previous case above, A is not added back to upcoming.
    c.push_back({"previous fill with empty history plays the song again, which then replaces it",
                 make_queue({"B"}, {}, "A", ""),
                 {FillPrevious{}, EndFadePrevious{}},
                 "upcoming [B] history [] current A fading_in -"});
    // clear empties upcoming and history but keeps current A and fading_in F; the previous_song
    // that follows finds no history and keeps A.
    c.push_back({"clear keeps the playing items but empties history, so previous restarts",
                 make_queue({"B"}, {"H"}, "A", "F"),
                 {clear, previous},
                 "upcoming [] history [] current A fading_in F"});
    c.push_back({"add after clear gives one upcoming item",
                 make_queue({"B"}, {"H"}, "A", ""),
                 {clear, add("N")},
                 "upcoming [N] history [] current A fading_in -"});
    // After the clear, N is added, fill_next moves it into fading_in, and end_fade sends A to
    // history and makes N current.
    c.push_back({"after a clear during a song the next song follows it, as without the clear",
                 make_queue({"B"}, {"H"}, "A", ""),
                 {clear, add("N"), next, end_fade},
                 "upcoming [] history [A] current N fading_in -"});
    // add_song appends Z after B, and then play_next puts N in front of both.
    c.push_back({"play_next goes in front, add_song at the back",
                 make_queue({"B"}, {}, "", ""),
                 {add("Z"), PlayNext{"N"}},
                 "upcoming [N B Z] history [] current - fading_in -"});
    // Every operation tolerates a queue with no current, no fading_in, nothing upcoming and no
    // history.
    c.push_back({"operations on an empty queue leave it empty",
                 MediaQueue::create(),
                 {skip, end_fade, EndFadePrevious{}, previous, next, FillPrevious{}},
                 "upcoming [] history [] current - fading_in -"});
    return c;
}

// Runs a real QueueHandler on its own task, sharing the mirror and both volume values with the
// test; tx is optional so that the channel can be closed by resetting it.
class QueueHandlerFixture {
public:
    QueueHandlerFixture() {
        auto [t, r] = common::channel<ControllerQueueMsg>(player_backend::channel_capacity);
        tx.emplace(std::move(t));
        // The handler gets the receiving end and the shared state, and the test keeps the sender
        // in tx.
        handle = queue_handler::QueueHandler::spawn(
            queue_handler::QueueHandler(mirror, std::move(r), volume, ducking_volume));
    }
    ~QueueHandlerFixture() {
        // Resetting the sender before joining lets the handler's loop see the channel closed and
        // end, so the join can return.
        tx.reset();
        handle.join();
    }
    // Ends the handler by closing its channel and waits for it.
    void finish() {
        // The tests read the shared state right after this join and expect to see every message
        // sent before the reset already applied.
        tx.reset();
        handle.join();
    }

    // An empty queue and zero volumes at the start let a test tell whether an update was applied,
    // as the poisoned-mirror test checks.
    std::shared_ptr<Mirror> mirror = std::make_shared<Mirror>(MediaQueue::create());
    std::shared_ptr<SharedVolume> volume = std::make_shared<SharedVolume>(0.0f);
    std::shared_ptr<SharedVolume> ducking_volume = std::make_shared<SharedVolume>(0.0f);
    std::optional<common::Sender<ControllerQueueMsg>> tx;
    common::JoinHandle handle;
};

TEST(MediaQueue, OperationsMoveItemsBetweenTheParts) {
    for (QueueCase& c : queue_cases()) {
        SCOPED_TRACE(c.name);
        // Copies the row's start, so the steps of each case work on a queue of their own.
        MediaQueue q = MediaQueue{c.start};
        for (const Step& s : c.steps) apply(q, s);
        EXPECT_EQ(describe(q), c.expected);

        // A snapshot of the result through the queue handler replaces the whole mirror, whatever
        // it held before: the reads show the queue as it is, with nothing left of the old one.
        QueueHandlerFixture h;
        **h.mirror->lock() = make_queue({"Stale"}, {"Old"}, "Gone", "Past");
        // finish below waits for the handler, so the mirror read after it already holds this
        // snapshot.
        ASSERT_TRUE(h.tx->send(player_backend::mirror_msg::Snapshot{q}).has_value());
        h.finish();
        EXPECT_EQ(describe(**h.mirror->lock()), c.expected);
    }
}

TEST(QueueHandler, StoresVolumesAndEndsQuietlyWhenTheChannelCloses) {
    auto logger = test_support::CaptureLogger::install();
    QueueHandlerFixture h;
    // All three updates go through the one channel and are expected to be applied in order before
    // finish returns.
    ASSERT_TRUE(h.tx->send(player_backend::mirror_msg::SetVolume{1.0f}).has_value());
    ASSERT_TRUE(h.tx->send(player_backend::mirror_msg::SetDuckingVolume{0.2f}).has_value());
    ASSERT_TRUE(h.tx->send(player_backend::mirror_msg::Snapshot{make_queue({"A"}, {}, "", "")})
                    .has_value());
    h.finish();
    EXPECT_EQ(**h.volume->lock(), 1.0f);
    EXPECT_EQ(**h.ducking_volume->lock(), 0.2f);
    EXPECT_EQ(describe(**h.mirror->lock()), "upcoming [A] history [] current - fading_in -");
    // One start log plus one log for each of the three messages received.
    EXPECT_EQ(logger->count("Starting queue handler core loop"), 1u);
    EXPECT_EQ(logger->count("Queue handler received message"), 3u);
    // Every captured record, the start log included, carries the queue handler's target.
    for (const auto& r : logger->records()) EXPECT_EQ(r.target, "vellplayer::queue_handler");
}

// Leaves the mutex poisoned, as a holder that failed would.
template <typename T>
void poison(common::PoisonMutex<T>& m) {
    try {
        // The guard is destroyed during unwinding while the exception is in flight, which marks
        // the mutex poisoned; the catch then swallows the exception.
        auto guard = m.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(m.is_poisoned());
}

TEST(QueueHandler, PoisonedVolumeLockEndsTheTaskAndPoisonsTheMirror) {
    // Runs once with the main volume poisoned and once with the ducking volume, so both update
    // paths are checked.
    for (const bool ducking : {false, true}) {
        SCOPED_TRACE(ducking ? "ducking volume" : "volume");
        QueueHandlerFixture h;
        // The snapshot is sent before either lock is poisoned; only the later volume update meets
        // the poisoned lock.
        ASSERT_TRUE(h.tx->send(player_backend::mirror_msg::Snapshot{make_queue({"A"}, {}, "", "")})
                        .has_value());
        poison(ducking ? *h.ducking_volume : *h.volume);
        // The handler's failure report goes to stderr, so capture starts before the failing
        // message is sent.
        testing::internal::CaptureStderr();
        const ControllerQueueMsg set =
            ducking ? ControllerQueueMsg{player_backend::mirror_msg::SetDuckingVolume{0.5f}}
                    : ControllerQueueMsg{player_backend::mirror_msg::SetVolume{0.5f}};
        ASSERT_TRUE(h.tx->send(set).has_value());
        // The handler's task ends on the poisoned lock, so this join returns even though tx is
        // still open.
        h.handle.join();
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find("queue_handler"), std::string::npos) << report;
        // The handler fails while holding the mirror lock, which leaves the mirror poisoned as
        // well.
        EXPECT_TRUE(h.mirror->is_poisoned());
        // The handler's end closed the channel: later updates are refused.
        EXPECT_FALSE(
            h.tx->send(player_backend::mirror_msg::Snapshot{MediaQueue::create()}).has_value());
    }
}

TEST(QueueHandler, PoisonedMirrorEndsTheTaskWithItsReport) {
    QueueHandlerFixture h;
    // With the mirror poisoned, the handler fails on its first message before the volume is
    // written.
    poison(*h.mirror);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.tx->send(player_backend::mirror_msg::SetVolume{0.7f}).has_value());
    h.handle.join();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Failed to lock queue because main thread panicked"), std::string::npos)
        << report;
    EXPECT_EQ(**h.volume->lock(), 0.0f);  // the update was not applied
    // The send fails because the ended handler no longer holds the receiving end.
    EXPECT_FALSE(
        h.tx->send(player_backend::mirror_msg::Snapshot{MediaQueue::create()}).has_value());
}

}  // namespace
}  // namespace vellplayer::queue

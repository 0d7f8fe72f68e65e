/*
 * Tests the bounded channel, Select over several receivers and the oneshot channel, mostly across
 * threads. They check FIFO order, refusal at capacity with the message handed back, closing once
 * every sender or the receiver is gone, release of blocked senders when the receiver drops,
 * deadlines, and that send_taking keeps two tasks that send to each other moving.
 * ChannelTestAccess reaches the sender's is_closed for these checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.hpp"

namespace common {

// What a sender keeps from the tests' callers.
struct ChannelTestAccess {
    template <typename T>
    static bool is_closed(const Sender<T>& tx) {
        return tx.is_closed();
    }
};

}  // namespace common

namespace {

using namespace std::chrono_literals;
using common::channel;
using common::ChannelTestAccess;
using common::RecvError;
using common::TrySendErrorKind;

TEST(Channel, TrySendRefusesWhenFullAndHandsTheMessageBack) {
    auto [tx, rx] = channel<std::string>(10);
    // Ten sends fill a channel of capacity 10 exactly, so the eleventh is refused with Full and
    // its string comes back in the error.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(tx.try_send("m" + std::to_string(i)).has_value());
    auto r = tx.try_send("eleventh");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, TrySendErrorKind::Full);
    EXPECT_EQ(r.error().message, "eleventh");
    EXPECT_STREQ(r.error().text(), "no available capacity");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rx.try_recv().value(), "m" + std::to_string(i));
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(Channel, ClosingFromEitherSide) {
    {
        auto [tx, rx] = channel<int>(2);
        ASSERT_TRUE(tx.send(1).has_value());
        // A copy is a second sender. The channel stays open until both copies are destroyed.
        auto tx2 = tx;
        { auto gone = std::move(tx); }
        ASSERT_TRUE(tx2.send(2).has_value());  // one sender left: still open
        { auto gone = std::move(tx2); }
        EXPECT_EQ(rx.recv(), 1);  // queued messages come before the end
        EXPECT_EQ(rx.recv(), 2);
        EXPECT_EQ(rx.recv(), std::nullopt);
        EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
    }
    {
        auto [tx, rx] = channel<int>(2);
        { auto gone = std::move(rx); }
        // With the receiver gone, send fails at once and returns the value in the error.
        auto r = tx.send(5);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, 5);
        EXPECT_EQ(tx.try_send(6).error().kind, TrySendErrorKind::Closed);
        EXPECT_TRUE(ChannelTestAccess::is_closed(tx));
    }
}

TEST(Channel, SendWaitsForRoomAndReceiverDropReleasesBlockedSenders) {
    auto [tx, rx] = channel<int>(2);
    ASSERT_TRUE(tx.send(1).has_value());
    ASSERT_TRUE(tx.send(2).has_value());
    std::atomic<int> failed{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        // Each thread owns a copy of tx, so the senders stay open while they block on the full
        // channel.
        senders.emplace_back([&, s = tx]() mutable {
            if (!s.send(10).has_value()) ++failed;
        });
    }
    // Gives the four threads time to block. The channel of capacity 2 still holds only the first
    // two messages.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rx.size(), 2u);  // all four still wait for room
    { auto gone = std::move(rx); }
    for (auto& t : senders) t.join();
    EXPECT_EQ(failed.load(), 4);
}

TEST(Channel, BlockedSenderProceedsOnceDrained) {
    auto [tx, rx] = channel<int>(4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.send(i).has_value());
    std::atomic<bool> sent{false};
    std::thread t([&] {
        // The fifth send finds four messages queued and blocks until the receiver takes one.
        ASSERT_TRUE(tx.send(4).has_value());
        sent = true;
    });
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) got.push_back(*rx.recv());
    t.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Channel, RecvUntilTimesOutThenReceives) {
    auto [tx, rx] = channel<int>(1);
    const auto start = common::Clock::now();
    // With nothing sent, recv_until returns Timeout no earlier than the deadline.
    EXPECT_EQ(rx.recv_until(start + 20ms).error(), RecvError::Timeout);
    EXPECT_GE(common::Clock::now() - start, 20ms);
    std::thread t([&] {
        std::this_thread::sleep_for(10ms);
        (void)tx.send(9);
    });
    EXPECT_EQ(rx.recv_until(common::Clock::now() + 5s).value(), 9);
    t.join();
}

TEST(Channel, ManyProducersLoseAndReorderNothing) {
    constexpr int producers = 8;
    constexpr int per_producer = 5000;
    // Capacity 10 against 40000 messages keeps producers blocking often. Producers interleave, but
    // each one's sequence numbers must arrive in order, which next checks starting from a default
    // of 0.
    auto [tx, rx] = channel<std::pair<int, int>>(10);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, s = tx]() mutable {
            for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(s.send({p, i}).has_value());
        });
    }
    { auto gone = std::move(tx); }
    std::map<int, int> next;
    int total = 0;
    while (auto m = rx.recv()) {
        EXPECT_EQ(m->second, next[m->first]) << "producer " << m->first;
        next[m->first] = m->second + 1;
        ++total;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, producers * per_producer);
}

// Two tasks that each answer the other over small channels: the peer answers every request twice
// with plain blocking sends, so both channels fill up at once again and again. Sending with
// send_taking on one side never waits for good, takes every answer in order, and gives up with
// the message handed back once the peer has gone.
TEST(Channel, SendTakingKeepsAPeerThatSendsBackGoing) {
    constexpr int requests = 20000;
    auto [to_peer, peer_rx] = channel<int>(2);
    auto [peer_tx, answers] = channel<int>(2);
    std::thread peer([rx = std::move(peer_rx), tx = std::move(peer_tx)]() mutable {
        while (auto m = rx.recv()) {
            if (!tx.send(2 * *m).has_value() || !tx.send(2 * *m + 1).has_value()) return;
        }
    });
    std::deque<int> taken;
    for (int i = 0; i < requests; ++i) {
        // A plain send here could wait forever: the peer blocks on the full answers channel while
        // this thread blocks on the full to_peer channel. The test expects send_taking to move
        // answers into taken while it waits.
        ASSERT_TRUE(to_peer.send_taking(i, answers, taken).has_value()) << i;
    }
    { auto gone = std::move(to_peer); }
    while (auto m = answers.recv()) taken.push_back(*m);
    peer.join();
    ASSERT_EQ(taken.size(), 2u * requests);
    // Request i yields 2i and then 2i+1, so the answers in order are exactly 0, 1, 2, and so on.
    for (int k = 0; k < 2 * requests; ++k) ASSERT_EQ(taken[static_cast<std::size_t>(k)], k);

    // The second part uses a full channel of capacity 1 whose receiver is dropped after 20 ms,
    // while send_taking watches a channel that never gets anything.
    auto [tx, rx] = channel<int>(1);
    ASSERT_TRUE(tx.send(1).has_value());
    std::thread drop([r = std::move(rx)]() mutable {
        std::this_thread::sleep_for(20ms);
        { auto gone = std::move(r); }
    });
    auto [unused_tx, unused_rx] = channel<int>(1);
    auto refused = tx.send_taking(2, unused_rx, taken);
    drop.join();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, 2);
}

TEST(Select, CyclicOrderFromStartAndNothingLost) {
    auto [tx_a, rx_a] = channel<int>(10);
    auto [tx_b, rx_b] = channel<std::string>(10);
    auto [tx_c, rx_c] = channel<int>(10);
    common::Select sel{&rx_a, &rx_b, &rx_c};
    ASSERT_TRUE(tx_a.send(1).has_value());
    ASSERT_TRUE(tx_b.send("x").has_value());
    // Neither wait nor poll takes a message, so a's message keeps branch 0 ready and the answer
    // depends only on start.
    EXPECT_EQ(sel.wait(0), 0u);
    EXPECT_EQ(sel.wait(1), 1u);
    EXPECT_EQ(sel.wait(2), 0u);  // c is empty: wraps to a
    EXPECT_EQ(sel.poll(2), 0u);
    EXPECT_EQ(rx_a.try_recv().value(), 1);
    EXPECT_EQ(sel.wait(0), 1u);
    EXPECT_EQ(rx_b.try_recv().value(), "x");
    EXPECT_EQ(sel.poll(0), std::nullopt);
    // All branches are empty and c's sender is still alive, so wait_until gives nullopt at the
    // deadline.
    EXPECT_EQ(sel.wait_until(0, common::Clock::now() + 10ms), std::nullopt);
    { auto gone = std::move(tx_c); }
    EXPECT_EQ(sel.wait(0), 2u);  // a closed channel is ready
    EXPECT_EQ(rx_c.try_recv().error(), RecvError::Closed);
}

TEST(Select, WakesForAnyBranchAcrossThreads) {
    constexpr int per_channel = 3000;
    auto [tx_a, rx_a] = channel<int>(10);
    auto [tx_b, rx_b] = channel<int>(10);
    common::Select sel{&rx_a, &rx_b};
    std::thread pa([&, s = std::move(tx_a)]() mutable {
        for (int i = 0; i < per_channel; ++i) ASSERT_TRUE(s.send(i).has_value());
    });
    std::thread pb([&, s = std::move(tx_b)]() mutable {
        for (int i = 0; i < per_channel; ++i) ASSERT_TRUE(s.send(i).has_value());
    });
    int next[2] = {0, 0};
    bool closed[2] = {false, false};
    std::size_t start = 0;
    while (!(closed[0] && closed[1])) {
        // The start alternates, so each branch gets a turn first.
        const std::size_t i = sel.wait(start++ % 2);
        auto& rx = i == 0 ? rx_a : rx_b;
        auto m = rx.try_recv();
        // A branch that is ready but has nothing to take must be closed.
        if (!m) {
            ASSERT_EQ(m.error(), RecvError::Closed);
            closed[i] = true;
            continue;
        }
        EXPECT_EQ(*m, next[i]);
        ++next[i];
    }
    pa.join();
    pb.join();
    EXPECT_EQ(next[0], per_channel);
    EXPECT_EQ(next[1], per_channel);
}

TEST(Oneshot, DeliversOnceOrReportsTheDroppedEnd) {
    {
        auto [tx, rx] = common::oneshot<int>();
        std::thread t(
            [s = std::move(tx)]() mutable { ASSERT_TRUE(std::move(s).send(42).has_value()); });
        EXPECT_EQ(rx.recv(), 42);
        t.join();
    }
    {
        auto [tx, rx] = common::oneshot<int>();
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.recv(), std::nullopt);
    }
    {
        auto [tx, rx] = common::oneshot<int>();
        { auto gone = std::move(rx); }
        // With the receiver gone, the value comes back in the error.
        EXPECT_EQ(std::move(tx).send(1).error(), 1);
    }
    {
        auto [tx, rx] = common::oneshot<int>();
        EXPECT_EQ(rx.recv_until(common::Clock::now() + 10ms).error(), RecvError::Timeout);
    }
}

}  // namespace

/*
 * Builds a controller test rig: it makes every channel a ControllerComm uses, gives the controller
 * one end of each and the test a Peers struct holding the other ends. Helpers then feed the
 * start-up messages in and drain what the controller sent, turning each message into a short
 * string so tests can compare plain string lists.
 */
#include "player_backend/controller_test_support.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "player_backend/message_names.hpp"

namespace vellplayer::player_backend::testing {

namespace {

// Holds both ends of three channels, one per decoder, so the senders can go to one side and the
// receivers to the other.
template <typename T>
struct Three {
    std::array<common::Sender<T>, 3> tx;
    std::array<common::Receiver<T>, 3> rx;
};

template <typename T>
Three<T> three_channels(std::size_t capacity) {
    auto [tx0, rx0] = common::channel<T>(capacity);
    auto [tx1, rx1] = common::channel<T>(capacity);
    auto [tx2, rx2] = common::channel<T>(capacity);
    return {{std::move(tx0), std::move(tx1), std::move(tx2)},
            {std::move(rx0), std::move(rx1), std::move(rx2)}};
}

// A message that carries an item is shown by the item's title only.
template <typename Family>
std::string short_form(const Family& msg) {
    return std::visit(
        [&msg](const auto& m) -> std::string {
            // Checked at compile time per alternative: one with an item that has a title gives the
            // message name plus that title, such as "PlayMsg(M)"; every other alternative gets its
            // full debug form.
            if constexpr (requires { m.item.title; }) {
                return std::string(message_name(msg)) + "(" + m.item.title + ")";
            } else {
                return debug(msg);
            }
        },
        msg);
}

template <typename T>
std::vector<std::string> take_all_of(common::Receiver<T>& rx) {
    // Stops at the first empty try_recv, so it never blocks and sees only messages already sent.
    std::vector<std::string> forms;
    while (auto msg = rx.try_recv()) forms.push_back(short_form(*msg));
    return forms;
}

}  // namespace

FakeEngine make_fake_engine(std::size_t capacity) {
    auto [queue_tx, queue_rx] = common::channel<ControllerQueueMsg>(capacity);
    auto [player_tx, player_rx] = common::channel<PlayerControllerMsg>(capacity);
    auto [started_tx, started_rx] = common::channel<ControllerPlayerMsg>(capacity);
    auto [wake_tx, wake_rx] = common::channel<ControllerWriterMsg>(capacity);
    auto [writer_tx, writer_rx] = common::channel<WriterControllerMsg>(capacity);
    auto commands = three_channels<ControllerDecoderMsg>(capacity);
    auto events = three_channels<DecoderControllerMsg>(capacity);
    // The controller gets the command senders and event receivers, and the peers get the opposite
    // ends; the remaining fields are default-built.
    return FakeEngine{
        ControllerComm{std::move(queue_tx),
                       std::move(player_rx),
                       std::move(started_tx),
                       std::move(wake_tx),
                       std::move(writer_rx),
                       common::JoinHandle{},
                       std::move(events.rx),
                       std::move(commands.tx),
                       {},
                       {},
                       {}},
        Peers{std::move(queue_rx), std::move(player_tx), std::move(started_rx), std::move(wake_rx),
              std::move(writer_tx), std::move(events.tx), std::move(commands.rx)},
    };
}

// The loop runs with i = 2, 1, 0, so decoder 2 is told first; send results are ignored.
void send_started_messages(Peers& peers) {
    (void)peers.writer_tx.try_send(writer_report::Started{});
    // Decoders may start in any order; the controller waits for them in index order.
    for (std::size_t i = 3; i-- > 0;) {
        (void)peers.decoder_tx[i].try_send(decoder_event::Started{});
    }
}

std::vector<std::string> take_all(common::Receiver<ControllerDecoderMsg>& rx) {
    return take_all_of(rx);
}

std::vector<std::string> take_all(common::Receiver<ControllerQueueMsg>& rx) {
    return take_all_of(rx);
}

// Draining counts and discards, so a second call made at once returns 0.
std::size_t count_waiting(common::Receiver<ControllerWriterMsg>& rx) {
    std::size_t n = 0;
    while (rx.try_recv()) ++n;
    return n;
}

// Every field except the title keeps MediaCore's default value.
MediaCore item(const std::string& title) {
    MediaCore core;
    core.title = title;
    return core;
}

}  // namespace vellplayer::player_backend::testing

#include "bus_server.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>

#include <cassert>
#include <cerrno>
#include <string_view>
#include <utility>

#include <common/panic.hpp>
#include <common/text.hpp>
#include <player_bus/interface.hpp>

#include "introspection.hpp"

namespace playhost {

namespace {

using common::sdbus::BusError;

constexpr std::string_view properties_interface = "org.freedesktop.DBus.Properties";
constexpr std::string_view introspectable_interface = "org.freedesktop.DBus.Introspectable";
constexpr std::string_view peer_interface = "org.freedesktop.DBus.Peer";

// A reply that sd-bus refused for its content (or could not make) is followed by a plain failure
// reply, so that the call is still answered; one that cannot be sent because the connection is
// gone is dropped: nobody is left to tell.
void answer_refused_reply(sd_bus_message* call, int r) {
    if (r >= 0 || r == -ENOTCONN || r == -ECONNRESET) return;
    const ErrorReply stand_in = reply_refused_reply();
    sd_bus_reply_method_errorf(call, stand_in.name.c_str(), "%s", stand_in.message.c_str());
}

// Sends the one reply of a call. A text that the bus cannot carry (not UTF-8, or holding a
// Unicode noncharacter, which sd-bus refuses) goes out as "".
void send_reply(sd_bus_message* m, const Reply& reply) {
    struct Sender {
        sd_bus_message* m;
        int operator()(const EmptyReply&) const { return sd_bus_reply_method_return(m, nullptr); }
        int operator()(const std::string& s) const {
            return sd_bus_reply_method_return(m, "s", std::string(common::bus_text(s)).c_str());
        }
        int operator()(double d) const { return sd_bus_reply_method_return(m, "d", d); }
        int operator()(const NoProperties&) const {
            sd_bus_message* raw = nullptr;
            int r = sd_bus_message_new_method_return(m, &raw);
            if (r < 0) return r;
            common::sdbus::MessagePtr reply(raw);
            if ((r = sd_bus_message_open_container(raw, 'a', "{sv}")) < 0) return r;
            if ((r = sd_bus_message_close_container(raw)) < 0) return r;
            return sd_bus_send(nullptr, raw, nullptr);
        }
        int operator()(const ErrorReply& e) const {
            return sd_bus_reply_method_errorf(m, e.name.c_str(), "%s",
                                              std::string(common::bus_text(e.message)).c_str());
        }
    };
    answer_refused_reply(m, std::visit(Sender{m}, reply));
}

std::string_view signature_of(sd_bus_message* m) {
    const char* sig = sd_bus_message_get_signature(m, 1);
    return sig ? sig : "";
}

// The argument of a call whose body has exactly the declared signature (one of d, s, u).
std::optional<Argument> read_argument(sd_bus_message* m, std::string_view type) {
    switch (type.front()) {
        case 'd': {
            double d = 0;
            if (sd_bus_message_read(m, "d", &d) < 0) return std::nullopt;
            return d;
        }
        case 's': {
            const char* s = nullptr;
            if (sd_bus_message_read(m, "s", &s) < 0) return std::nullopt;
            return std::string(s);
        }
        case 'u': {
            std::uint32_t u = 0;
            if (sd_bus_message_read(m, "u", &u) < 0) return std::nullopt;
            return u;
        }
        default: return std::nullopt;
    }
}

}  // namespace

BusServer::BusServer(std::unique_ptr<PlayerPort> player, WorkerPool& workers)
    : player_(std::move(player)), workers_(workers) {}

BusServer::~BusServer() {
    std::unique_lock lk(done_mutex_);
    all_done_.wait(lk, [this] { return jobs_running_ == 0; });
}

std::expected<std::unique_ptr<BusServer>, BusError> BusServer::connect(
    std::unique_ptr<PlayerPort> player, WorkerPool& workers) {
    std::unique_ptr<BusServer> server(new BusServer(std::move(player), workers));

    sd_event* event = nullptr;
    int r = sd_event_new(&event);
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    server->event_.reset(event);

    auto bus = common::sdbus::open_system_bus();
    if (!bus) return std::unexpected(bus.error());
    server->bus_ = std::move(*bus);
    r = sd_bus_attach_event(server->bus_.get(), event, SD_EVENT_PRIORITY_NORMAL);
    if (r < 0) return std::unexpected(BusError::from_errno(r));

    sd_bus_slot* slot = nullptr;
    r = sd_bus_add_object(server->bus_.get(), &slot, player_bus::object_path.data(), on_message,
                          server.get());
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    server->slot_.reset(slot);

    server->wakeup_fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (server->wakeup_fd_.get() < 0) return std::unexpected(BusError::from_errno(-errno));
    sd_event_source* source = nullptr;
    r = sd_event_add_io(event, &source, server->wakeup_fd_.get(), EPOLLIN, on_wakeup, server.get());
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    server->wakeup_source_.reset(source);
    return server;
}

std::expected<void, BusError> BusServer::request_name() {
    // sd-bus asks not to be queued unless told to queue, so the flags on the wire are
    // replace-existing and do-not-queue (6); an owner that does not allow replacement is EEXIST.
    const int r = sd_bus_request_name(bus_.get(), player_bus::bus_name.data(),
                                      SD_BUS_NAME_REPLACE_EXISTING);
    if (r == -EALREADY) return {};  // this connection owns it already
    if (r < 0) return std::unexpected(BusError::from_errno(r));
    return {};
}

int BusServer::run() { return sd_event_loop(event_.get()); }

void BusServer::stop() {
    stop_requested_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wakeup_fd_.get(), &one, sizeof one);
}

std::string BusServer::unique_name() const {
    const char* name = nullptr;
    if (sd_bus_get_unique_name(bus_.get(), &name) < 0 || name == nullptr) return {};
    return name;
}

int BusServer::on_message(sd_bus_message* m, void* userdata, sd_bus_error*) noexcept {
    std::uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
    common::run_thread("bus", [&] { static_cast<BusServer*>(userdata)->dispatch(m); });
    return 1;
}

void BusServer::dispatch(sd_bus_message* m) {
    assert(std::this_thread::get_id() == bus_thread_);
    Decision decision = decide(m);
    const char* sender_c = sd_bus_message_get_sender(m);
    std::string sender = sender_c ? sender_c : "";
    if (!unanswered_.contains(sender)) {
        // Nothing of this sender's is on its way: what needs no build is answered at once.
        if (auto* reply = std::get_if<Reply>(&decision)) return send_reply(m, *reply);
        if (auto* engine = std::get_if<EngineCall>(&decision))
            return send_reply(m,
                              handle_call(*player_, engine->method, std::move(engine->argument)));
    }
    enter_line(m, std::move(sender), std::move(decision));
}

BusServer::Decision BusServer::decide(sd_bus_message* m) {
    const char* iface = sd_bus_message_get_interface(m);
    const char* member_c = sd_bus_message_get_member(m);
    const std::string_view member = member_c ? member_c : "";
    // A call without an interface names a member of the player interface, the only one with
    // methods of its own.
    if (iface == nullptr || iface == player_bus::interface_name) return decide_player(m, member);
    if (iface == properties_interface) return decide_properties(m, member);
    if (iface == introspectable_interface) {
        if (member == "Introspect") return Reply(introspection_document());
        return unknown_method_reply(member);
    }
    return unknown_interface_reply(iface);
}

BusServer::Decision BusServer::decide_player(sd_bus_message* m, std::string_view member) {
    const auto info = player_bus::find_method(member);
    if (!info) return unknown_method_reply(member);

    Argument argument;
    // Methods without arguments never read the body: stray arguments are ignored.
    if (!info->in_type.empty()) {
        const std::string_view sig = signature_of(m);
        if (sig != info->in_type) return invalid_args_reply(member, sig, info->in_type);
        std::optional<Argument> decoded = read_argument(m, info->in_type);
        if (!decoded) return unreadable_argument_reply(member, info->in_type);
        argument = std::move(*decoded);
    }
    if (builds_item(info->method))
        return ItemBuild{info->method, std::get<std::string>(std::move(argument))};
    return EngineCall{info->method, std::move(argument)};
}

Reply BusServer::decide_properties(sd_bus_message* m, std::string_view member) {
    const std::string_view sig = signature_of(m);
    const auto known = [](std::string_view iface) {
        return iface == player_bus::interface_name || iface == properties_interface ||
               iface == introspectable_interface || iface == peer_interface;
    };
    const char* iface = nullptr;
    const char* property = nullptr;
    if (member == "GetAll") {
        if (sig != "s" || sd_bus_message_read(m, "s", &iface) < 0)
            return invalid_args_reply(member, sig, "s");
        if (!known(iface)) return unknown_interface_reply(iface);
        return NoProperties{};
    }
    if (member == "Get" || member == "Set") {
        const std::string_view expected = member == "Get" ? "ss" : "ssv";
        if (sig != expected || sd_bus_message_read(m, "ss", &iface, &property) < 0)
            return invalid_args_reply(member, sig, expected);
        if (!known(iface)) return unknown_interface_reply(iface);
        return unknown_property_reply(property);
    }
    return unknown_method_reply(member);
}

void BusServer::enter_line(sd_bus_message* m, std::string sender, Decision decision) {
    const std::uint64_t call = next_call_++;
    const std::uint64_t turn = call_order_.take_turn();
    ++unanswered_[sender];
    pending_.emplace(
        call, PendingCall{common::sdbus::MessagePtr(sd_bus_message_ref(m)), std::move(sender)});
    if (auto* build = std::get_if<ItemBuild>(&decision))
        return start_build(turn, call, std::move(*build));
    // The bus thread only leaves the step: the step ahead of it may wait for the engine.
    CallOrder::Step step = [this, call, decision = std::move(decision)]() mutable {
        answer_in_turn(call, std::move(decision));
    };
    if (call_order_.place(turn, std::move(step))) submit([this] { call_order_.run_ready(); });
}

void BusServer::start_build(std::uint64_t turn, std::uint64_t call, ItemBuild build) {
    // The call's time counts from its arrival: a step held behind a slow build waits for the
    // engine only as long as is left of it.
    const auto deadline = common::Clock::now() + engine_room_limit;
    submit([this, turn, call, deadline, build = std::move(build)] {
        std::optional<BuildOutcome> built;
        try {
            built = build_call_item(*player_, build.method, build.path);
        } catch (...) {
            // The turn is still given up, or every later call of the sender would wait for it.
            call_order_.finish(turn, [this, call] { complete(call, internal_failure_reply()); });
            throw;  // reported by the worker
        }
        call_order_.finish(turn, [this, call, deadline, built = std::move(*built)]() mutable {
            push_in_turn(call, std::move(built), deadline);
        });
    });
}

void BusServer::push_in_turn(std::uint64_t call, BuildOutcome built,
                             common::Clock::time_point deadline) noexcept {
    try {
        if (auto* refused = std::get_if<ErrorReply>(&built)) return complete(call, *refused);
        complete(call, push_built_item(*player_, std::move(std::get<BuiltItem>(built)), deadline));
    } catch (const std::exception& e) {
        common::report_panic("worker", e.what());
        complete(call, internal_failure_reply());
    }
}

void BusServer::answer_in_turn(std::uint64_t call, Decision decision) noexcept {
    try {
        if (auto* engine = std::get_if<EngineCall>(&decision))
            return complete(call,
                            handle_call(*player_, engine->method, std::move(engine->argument)));
        complete(call, std::move(std::get<Reply>(decision)));
    } catch (const std::exception& e) {
        common::report_panic("worker", e.what());
        complete(call, internal_failure_reply());
    }
}

void BusServer::complete(std::uint64_t call, Reply reply) {
    const std::uint64_t one = 1;
    std::lock_guard lk(done_mutex_);
    done_.push_back({call, std::move(reply)});
    [[maybe_unused]] const auto n = ::write(wakeup_fd_.get(), &one, sizeof one);
}

void BusServer::submit(std::function<void()> job) {
    {
        std::lock_guard lk(done_mutex_);
        ++jobs_running_;
    }
    workers_.submit([this, job = std::move(job)] {
        // Counted done only once this worker is out of the call order: finish() and
        // run_ready() may run the steps of later turns, which reply through this server. A step it
        // leaves there is run by the worker of an earlier turn or by the one running steps,
        // neither of which is done yet.
        struct Done {
            BusServer* server;
            ~Done() { server->job_done(); }
        } done{this};
        job();
    });
}

void BusServer::job_done() noexcept {
    std::lock_guard lk(done_mutex_);
    if (--jobs_running_ == 0) all_done_.notify_all();
}

int BusServer::on_wakeup(sd_event_source*, int fd, std::uint32_t, void* userdata) noexcept {
    auto* self = static_cast<BusServer*>(userdata);
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(fd, &count, sizeof count);
    common::run_thread("bus", [&] { self->send_completions(); });
    if (self->stop_requested_) sd_event_exit(self->event_.get(), 0);
    return 0;
}

void BusServer::send_completions() {
    assert(std::this_thread::get_id() == bus_thread_);
    std::vector<Completion> done;
    {
        std::lock_guard lk(done_mutex_);
        done.swap(done_);
    }
    // The completions of one sender come in the order its steps ran, which is the order of its
    // calls; once its last call is answered, its next call is answered at once again.
    for (Completion& c : done) {
        const auto it = pending_.find(c.call);
        if (it == pending_.end()) continue;
        send_reply(it->second.message.get(), c.reply);
        const auto sender = unanswered_.find(it->second.sender);
        if (sender != unanswered_.end() && --sender->second == 0) unanswered_.erase(sender);
        pending_.erase(it);
    }
}

}  // namespace playhost

#include "player_backend/messages.hpp"

#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include <common/text.hpp>

namespace vellplayer::player_backend {

namespace {

// Debug form of a volume: the shortest text that reads back as the same value, and a whole
// number keeps a ".0" so that it reads as a float ("1.0", "0.5").
std::string float_debug(float value) {
    std::string text = common::float_text(value);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string payload_debug(const MediaCore& item) { return item.debug(); }
std::string payload_debug(Duration d) { return common::duration_debug(d); }
std::string payload_debug(float v) { return float_debug(v); }
std::string payload_debug(const std::string& text) { return common::debug_quoted(text); }
std::string payload_debug(std::size_t index) { return std::to_string(index); }
std::string payload_debug(std::uint32_t number) { return std::to_string(number); }
std::string payload_debug(const StartInstantSender&) { return "Sender { .. }"; }
// The reads it gives: the current title and the next one, "-" for none.
std::string payload_debug(const queue::MediaQueue& q) {
    return fmt::format("{}/{}", q.current ? q.current->title : "-",
                       q.upcoming.empty() ? "-" : q.upcoming.front().title);
}
std::string payload_debug(const Frame& frame) {
    return fmt::format("[{}]", fmt::join(frame, ", "));
}

// The payload of a message with one field: that field's debug form.
template <typename Message>
std::string payload_of(const Message& msg) {
    const auto& [value] = msg;
    return payload_debug(value);
}

std::string payload_of(const decoder_cmd::SetVolume& msg) {
    return fmt::format("{}, {}", float_debug(msg.volume), msg.request);
}

// The item, and the block's samples: what the message carries for the one who reads its record.
std::string payload_of(const decoder_cmd::PlayMsg& msg) { return payload_debug(msg.item); }
std::string payload_of(const block_msg::Data& msg) { return payload_debug(msg.frame); }

std::string payload_of(const block_msg::Activate& msg) {
    return fmt::format("{}, {}", msg.sample_rate, msg.channels);
}

// The debug form of any message family: the variant's name alone, or with its payload in
// parentheses.
template <typename... Messages>
std::string variant_debug(const std::variant<Messages...>& msg) {
    return std::visit(
        [](const auto& m) -> std::string {
            using Message = std::decay_t<decltype(m)>;
            if constexpr (std::is_empty_v<Message>) {
                return std::string(Message::name);
            } else {
                return fmt::format("{}({})", Message::name, payload_of(m));
            }
        },
        msg);
}

}  // namespace

std::string debug(const PlayerControllerMsg& msg) { return variant_debug(msg); }
std::string debug(const ControllerQueueMsg& msg) { return variant_debug(msg); }
std::string debug(const ControllerDecoderMsg& msg) { return variant_debug(msg); }
std::string debug(const DecoderControllerMsg& msg) { return variant_debug(msg); }
std::string debug(const DecoderWriterMsg& msg) { return variant_debug(msg); }
std::string debug(const WriterControllerMsg& msg) { return variant_debug(msg); }

std::string debug(ControllerPlayerMsg msg) {
    switch (msg) {
        case ControllerPlayerMsg::Started: return "Started";
    }
    std::unreachable();
}

std::string debug(ControllerWriterMsg msg) {
    switch (msg) {
        case ControllerWriterMsg::Wake: return "Wake";
    }
    std::unreachable();
}

}  // namespace vellplayer::player_backend

#include "vellplayer/player_backend/messages.hpp"

#include <cmath>
#include <string_view>
#include <type_traits>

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
std::string payload_debug(const StartInstantSender&) { return "Sender { .. }"; }
std::string payload_debug(const Frame& frame) { return fmt::format("[{}]", fmt::join(frame, ", ")); }

std::string with(std::string_view name, const std::string& payload) {
    return fmt::format("{}({})", name, payload);
}

}  // namespace

std::string debug(const PlayerControllerMsg& msg) {
    namespace m = player_controller_msg;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, m::PlayNow>) return with("PlayNow", payload_debug(v.item));
            else if constexpr (std::is_same_v<T, m::PushSong>) return with("PushSong", payload_debug(v.item));
            else if constexpr (std::is_same_v<T, m::SetCrossfade>) return with("SetCrossfade", payload_debug(v.duration));
            else if constexpr (std::is_same_v<T, m::SetFadeIn>) return with("SetFadeIn", payload_debug(v.duration));
            else if constexpr (std::is_same_v<T, m::SetFadeOut>) return with("SetFadeOut", payload_debug(v.duration));
            else if constexpr (std::is_same_v<T, m::SetVolume>) return with("SetVolume", payload_debug(v.volume));
            else if constexpr (std::is_same_v<T, m::Skip>) return "Skip";
            else if constexpr (std::is_same_v<T, m::Pause>) return "Pause";
            else if constexpr (std::is_same_v<T, m::Play>) return "Play";
            else if constexpr (std::is_same_v<T, m::PlayMsg>) return with("PlayMsg", payload_debug(v.item));
            else if constexpr (std::is_same_v<T, m::RestartSong>) return "RestartSong";
            else if constexpr (std::is_same_v<T, m::PreviousSong>) return "PreviousSong";
            else if constexpr (std::is_same_v<T, m::GetCurrentSongStart>) return with("GetCurrentSongStart", payload_debug(v.reply));
            else if constexpr (std::is_same_v<T, m::SetDuckingVolume>) return with("SetDuckingVolume", payload_debug(v.volume));
            else {
                static_assert(std::is_same_v<T, m::ClearQueue>);
                return "ClearQueue";
            }
        },
        msg);
}

std::string debug(const ControllerQueueMsg& msg) {
    namespace m = controller_queue_msg;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, m::Skip>) return "Skip";
            else if constexpr (std::is_same_v<T, m::ActivateNext>) return "ActivateNext";
            else if constexpr (std::is_same_v<T, m::EndFade>) return "EndFade";
            else if constexpr (std::is_same_v<T, m::AddSong>) return with("AddSong", payload_debug(v.item));
            else if constexpr (std::is_same_v<T, m::PreviousSong>) return "PreviousSong";
            else if constexpr (std::is_same_v<T, m::Clear>) return "Clear";
            else if constexpr (std::is_same_v<T, m::SetVolume>) return with("SetVolume", payload_debug(v.volume));
            else {
                static_assert(std::is_same_v<T, m::SetDuckingVolume>);
                return with("SetDuckingVolume", payload_debug(v.volume));
            }
        },
        msg);
}

std::string debug(const ControllerDecoderMsg& msg) {
    namespace m = controller_decoder_msg;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, m::Activate>) return "Activate";
            else if constexpr (std::is_same_v<T, m::SetFadeIn>) return with("SetFadeIn", payload_debug(v.duration));
            else if constexpr (std::is_same_v<T, m::SetFadeOut>) return with("SetFadeOut", payload_debug(v.duration));
            else if constexpr (std::is_same_v<T, m::SetCrossfade>) return with("SetCrossfade", payload_debug(v.duration));
            else if constexpr (std::is_same_v<T, m::SetVolume>) return with("SetVolume", payload_debug(v.volume));
            else if constexpr (std::is_same_v<T, m::Skip>) return "Skip";
            else if constexpr (std::is_same_v<T, m::Pause>) return "Pause";
            else if constexpr (std::is_same_v<T, m::Play>) return "Play";
            else if constexpr (std::is_same_v<T, m::CleanUp>) return "CleanUp";
            else if constexpr (std::is_same_v<T, m::PlayMsg>) return with("PlayMsg", payload_debug(v.item));
            else if constexpr (std::is_same_v<T, m::GetCurrentSongStart>) return with("GetCurrentSongStart", payload_debug(v.reply));
            else if constexpr (std::is_same_v<T, m::RestartSong>) return "RestartSong";
            else if constexpr (std::is_same_v<T, m::PreviousSong>) return "PreviousSong";
            else {
                static_assert(std::is_same_v<T, m::ActivatePrevious>);
                return "ActivatePrevious";
            }
        },
        msg);
}

std::string debug(const DecoderControllerMsg& msg) {
    namespace m = decoder_controller_msg;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, m::Started>) return "Started";
            else if constexpr (std::is_same_v<T, m::SongStarted>) return with("SongStarted", payload_debug(v.title));
            else if constexpr (std::is_same_v<T, m::StartCrossfade>) return "StartCrossfade";
            else if constexpr (std::is_same_v<T, m::SongEnded>) return with("SongEnded", payload_debug(v.title));
            else if constexpr (std::is_same_v<T, m::QueueEmpty>) return "QueueEmpty";
            else if constexpr (std::is_same_v<T, m::VolumeFade>) return "VolumeFade";
            else {
                static_assert(std::is_same_v<T, m::PreviousIgnored>);
                return "PreviousIgnored";
            }
        },
        msg);
}

std::string debug(const DecoderWriterMsg& msg) {
    namespace m = decoder_writer_msg;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, m::Activate>) return fmt::format("Activate({}, {})", v.sample_rate, v.channels);
            else if constexpr (std::is_same_v<T, m::Deactivate>) return "Deactivate";
            else if constexpr (std::is_same_v<T, m::Data>) return with("Data", payload_debug(v.frame));
            else if constexpr (std::is_same_v<T, m::Resume>) return "Resume";
            else {
                static_assert(std::is_same_v<T, m::Pause>);
                return "Pause";
            }
        },
        msg);
}

std::string debug(const WriterControllerMsg& msg) {
    namespace m = writer_controller_msg;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, m::Started>) return "Started";
            else if constexpr (std::is_same_v<T, m::Awake>) return "Awake";
            else {
                static_assert(std::is_same_v<T, m::DecoderTimedOut>);
                return with("DecoderTimedOut", payload_debug(v.index));
            }
        },
        msg);
}

std::string debug(ControllerPlayerMsg) { return "Started"; }
std::string debug(ControllerWriterMsg) { return "Wake"; }

}  // namespace vellplayer::player_backend

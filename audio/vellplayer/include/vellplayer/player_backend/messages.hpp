#pragma once
// The messages between the engine's tasks, one enumeration per direction, named sender, receiver,
// Msg. Each enumeration with payloads is a std::variant of small structs named after its variants.
// Every channel between engine tasks holds at most `channel_capacity` messages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <common/channel.hpp>

#include "vellplayer/media/media_core.hpp"
#include "vellplayer/time.hpp"

namespace vellplayer::player_backend {

inline constexpr std::size_t channel_capacity = 10;

using media::Frame;
using media::MediaCore;

// Answer channel of a start-instant request: the current song's start, or none.
using StartInstantSender = common::OneshotSender<std::optional<Instant>>;

// Commands from VellPlayer to the controller.
namespace player_controller_msg {
struct PlayNow { MediaCore item; };
struct PushSong { MediaCore item; };
struct SetCrossfade { Duration duration; };
struct SetFadeIn { Duration duration; };
struct SetFadeOut { Duration duration; };
struct SetVolume { float volume; };
struct Skip {};
struct Pause {};
struct Play {};
struct PlayMsg { MediaCore item; };
struct RestartSong {};
struct PreviousSong {};
struct GetCurrentSongStart { StartInstantSender reply; };
struct SetDuckingVolume { float volume; };
struct ClearQueue {};
}  // namespace player_controller_msg
using PlayerControllerMsg = std::variant<
    player_controller_msg::PlayNow, player_controller_msg::PushSong,
    player_controller_msg::SetCrossfade, player_controller_msg::SetFadeIn,
    player_controller_msg::SetFadeOut, player_controller_msg::SetVolume, player_controller_msg::Skip,
    player_controller_msg::Pause, player_controller_msg::Play, player_controller_msg::PlayMsg,
    player_controller_msg::RestartSong, player_controller_msg::PreviousSong,
    player_controller_msg::GetCurrentSongStart, player_controller_msg::SetDuckingVolume,
    player_controller_msg::ClearQueue>;

// The controller's start-up confirmation to VellPlayer.
enum class ControllerPlayerMsg { Started };

// Updates from the controller to the queue handler.
namespace controller_queue_msg {
struct Skip {};
struct ActivateNext {};
struct EndFade {};
struct AddSong { MediaCore item; };
struct PreviousSong {};
struct Clear {};
struct SetVolume { float volume; };
struct SetDuckingVolume { float volume; };
}  // namespace controller_queue_msg
using ControllerQueueMsg =
    std::variant<controller_queue_msg::Skip, controller_queue_msg::ActivateNext,
                 controller_queue_msg::EndFade, controller_queue_msg::AddSong,
                 controller_queue_msg::PreviousSong, controller_queue_msg::Clear,
                 controller_queue_msg::SetVolume, controller_queue_msg::SetDuckingVolume>;

// Commands from the controller to one decoder.
namespace controller_decoder_msg {
struct Activate {};
struct SetFadeIn { Duration duration; };
struct SetFadeOut { Duration duration; };
struct SetCrossfade { Duration duration; };
struct SetVolume { float volume; };
struct Skip {};
struct Pause {};
struct Play {};
struct CleanUp {};
struct PlayMsg { MediaCore item; };
struct GetCurrentSongStart { StartInstantSender reply; };
struct RestartSong {};
struct PreviousSong {};
struct ActivatePrevious {};
}  // namespace controller_decoder_msg
using ControllerDecoderMsg = std::variant<
    controller_decoder_msg::Activate, controller_decoder_msg::SetFadeIn,
    controller_decoder_msg::SetFadeOut, controller_decoder_msg::SetCrossfade,
    controller_decoder_msg::SetVolume, controller_decoder_msg::Skip, controller_decoder_msg::Pause,
    controller_decoder_msg::Play, controller_decoder_msg::CleanUp, controller_decoder_msg::PlayMsg,
    controller_decoder_msg::GetCurrentSongStart, controller_decoder_msg::RestartSong,
    controller_decoder_msg::PreviousSong, controller_decoder_msg::ActivatePrevious>;

// Events from one decoder to the controller.
namespace decoder_controller_msg {
struct Started {};
struct SongStarted { std::string title; };
struct StartCrossfade {};
struct SongEnded { std::string title; };
struct QueueEmpty {};
struct VolumeFade {};
struct PreviousIgnored {};
}  // namespace decoder_controller_msg
using DecoderControllerMsg =
    std::variant<decoder_controller_msg::Started, decoder_controller_msg::SongStarted,
                 decoder_controller_msg::StartCrossfade, decoder_controller_msg::SongEnded,
                 decoder_controller_msg::QueueEmpty, decoder_controller_msg::VolumeFade,
                 decoder_controller_msg::PreviousIgnored>;

// Frames and notices from one decoder to the ALSA writer.
namespace decoder_writer_msg {
struct Activate { std::uint32_t sample_rate; std::uint32_t channels; };
struct Deactivate {};
struct Data { Frame frame; };
struct Resume {};
struct Pause {};
}  // namespace decoder_writer_msg
using DecoderWriterMsg =
    std::variant<decoder_writer_msg::Activate, decoder_writer_msg::Deactivate,
                 decoder_writer_msg::Data, decoder_writer_msg::Resume, decoder_writer_msg::Pause>;

// The controller's wake-up for the sleeping writer.
enum class ControllerWriterMsg { Wake };

// Events from the ALSA writer to the controller.
namespace writer_controller_msg {
struct Started {};
struct Awake {};
struct DecoderTimedOut { std::size_t index; };
}  // namespace writer_controller_msg
using WriterControllerMsg =
    std::variant<writer_controller_msg::Started, writer_controller_msg::Awake,
                 writer_controller_msg::DecoderTimedOut>;

// Debug forms: the variant name, followed by the payload's debug form in parentheses.
std::string debug(const PlayerControllerMsg& msg);
std::string debug(const ControllerQueueMsg& msg);
std::string debug(const ControllerDecoderMsg& msg);
std::string debug(const DecoderControllerMsg& msg);
std::string debug(const DecoderWriterMsg& msg);
std::string debug(const WriterControllerMsg& msg);
std::string debug(ControllerPlayerMsg msg);
std::string debug(ControllerWriterMsg msg);

}  // namespace vellplayer::player_backend

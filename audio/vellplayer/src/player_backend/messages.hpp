#pragma once
// The messages between the engine's tasks, one enumeration per direction, named sender, receiver,
// Msg. Each enumeration with payloads is a std::variant of small structs named after its variants;
// each struct carries that name once, for the debug forms and the tests' short forms.
// Every channel between engine tasks holds at most `channel_capacity` messages. The player's
// commands to the controller are public (a refused command comes back in a PlayerError); the rest
// stays inside the engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <common/channel.hpp>

#include "player_backend/engine_timings.hpp"
#include "queue.hpp"
#include "vellplayer/media/media_core.hpp"
#include "vellplayer/player_backend/player_controller_msg.hpp"
#include "vellplayer/time.hpp"

namespace vellplayer::player_backend {

using media::Frame;

// The controller's start-up confirmation to VellPlayer.
enum class ControllerPlayerMsg { Started };

// Updates from the controller to the queue handler.
// clang-format off
namespace controller_queue_msg {
struct SetVolume { static constexpr std::string_view name = "SetVolume"; float volume; };
struct SetDuckingVolume {
    static constexpr std::string_view name = "SetDuckingVolume";
    float volume;
};
// What the reads show: the engine queue as the decoders play it, with a song that was told to
// skip or go back already past.
struct Snapshot { static constexpr std::string_view name = "Snapshot"; queue::MediaQueue queue; };
}  // namespace controller_queue_msg
// clang-format on
using ControllerQueueMsg =
    std::variant<controller_queue_msg::SetVolume, controller_queue_msg::SetDuckingVolume,
                 controller_queue_msg::Snapshot>;

// Commands from the controller to one decoder.
// clang-format off
namespace controller_decoder_msg {
struct Activate { static constexpr std::string_view name = "Activate"; };
struct SetFadeIn { static constexpr std::string_view name = "SetFadeIn"; Duration duration; };
struct SetFadeOut { static constexpr std::string_view name = "SetFadeOut"; Duration duration; };
struct SetCrossfade { static constexpr std::string_view name = "SetCrossfade"; Duration duration; };
// `request` numbers the controller's volume requests, so that an answer counts only for the
// request it answers.
struct SetVolume {
    static constexpr std::string_view name = "SetVolume";
    float volume;
    std::uint32_t request = 0;
};
struct Skip { static constexpr std::string_view name = "Skip"; };
struct Pause { static constexpr std::string_view name = "Pause"; };
struct Play { static constexpr std::string_view name = "Play"; };
struct CleanUp { static constexpr std::string_view name = "CleanUp"; };
// `under`: the volume request each music decoder was last sent, the duck. The message is mixed
// only with music blocks shaped at those levels.
struct PlayMsg {
    static constexpr std::string_view name = "PlayMsg";
    MediaCore item;
    std::array<std::uint32_t, 2> under{};
};
struct GetCurrentSongStart {
    static constexpr std::string_view name = "GetCurrentSongStart";
    StartInstantSender reply;
};
struct RestartSong { static constexpr std::string_view name = "RestartSong"; };
struct PreviousSong { static constexpr std::string_view name = "PreviousSong"; };
struct ActivatePrevious { static constexpr std::string_view name = "ActivatePrevious"; };
}  // namespace controller_decoder_msg
// clang-format on
using ControllerDecoderMsg = std::variant<
    controller_decoder_msg::Activate, controller_decoder_msg::SetFadeIn,
    controller_decoder_msg::SetFadeOut, controller_decoder_msg::SetCrossfade,
    controller_decoder_msg::SetVolume, controller_decoder_msg::Skip, controller_decoder_msg::Pause,
    controller_decoder_msg::Play, controller_decoder_msg::CleanUp, controller_decoder_msg::PlayMsg,
    controller_decoder_msg::GetCurrentSongStart, controller_decoder_msg::RestartSong,
    controller_decoder_msg::PreviousSong, controller_decoder_msg::ActivatePrevious>;

// Events from one decoder to the controller.
// clang-format off
namespace decoder_controller_msg {
struct Started { static constexpr std::string_view name = "Started"; };
struct SongStarted { static constexpr std::string_view name = "SongStarted"; std::string title; };
// `epoch`: how many song commands (activations, restarts, clean-ups) the decoder had taken when it
// asked, so that a request made stale by a command still on its way is recognised.
struct StartCrossfade {
    static constexpr std::string_view name = "StartCrossfade";
    std::uint32_t epoch = 0;
};
struct SongEnded { static constexpr std::string_view name = "SongEnded"; std::string title; };
struct QueueEmpty { static constexpr std::string_view name = "QueueEmpty"; };
// The decoder plays at the volume of SetVolume request `request` (its ramp ended, or it took the
// volume at once).
struct VolumeFade {
    static constexpr std::string_view name = "VolumeFade";
    std::uint32_t request = 0;
};
// The first block of the decoder's song is on its way to the writer, shaped at the volume of
// request `request`: from now on the song is heard.
struct Sounding {
    static constexpr std::string_view name = "Sounding";
    std::uint32_t request = 0;
};
struct PreviousIgnored { static constexpr std::string_view name = "PreviousIgnored"; };
}  // namespace decoder_controller_msg
// clang-format on
using DecoderControllerMsg =
    std::variant<decoder_controller_msg::Started, decoder_controller_msg::SongStarted,
                 decoder_controller_msg::StartCrossfade, decoder_controller_msg::SongEnded,
                 decoder_controller_msg::QueueEmpty, decoder_controller_msg::VolumeFade,
                 decoder_controller_msg::Sounding, decoder_controller_msg::PreviousIgnored>;

// Frames and notices from one decoder to the ALSA writer.
// clang-format off
namespace decoder_writer_msg {
// `under` (from the message decoder): the volume requests that music blocks must be shaped at
// to be mixed with this decoder's blocks (see Data).
struct Activate {
    static constexpr std::string_view name = "Activate";
    std::uint32_t sample_rate;
    std::uint32_t channels;
    std::array<std::uint32_t, 2> under{};
};
struct Deactivate { static constexpr std::string_view name = "Deactivate"; };
// `level`: the volume request whose level the block was shaped at (the last one the decoder
// confirmed). A block shaped on a ramp, or before a volume the decoder has not taken yet, carries
// an earlier request than the one the controller last sent.
struct Data {
    static constexpr std::string_view name = "Data";
    Frame frame;
    std::uint32_t level = 0;
};
struct Resume { static constexpr std::string_view name = "Resume"; };
struct Pause { static constexpr std::string_view name = "Pause"; };
}  // namespace decoder_writer_msg
// clang-format on
using DecoderWriterMsg =
    std::variant<decoder_writer_msg::Activate, decoder_writer_msg::Deactivate,
                 decoder_writer_msg::Data, decoder_writer_msg::Resume, decoder_writer_msg::Pause>;

// The controller's wake-up for the sleeping writer.
enum class ControllerWriterMsg { Wake };

// Events from the ALSA writer to the controller.
// clang-format off
namespace writer_controller_msg {
struct Started { static constexpr std::string_view name = "Started"; };
struct Awake { static constexpr std::string_view name = "Awake"; };
// The writer's drain ended: the device is stopped and the writer waits for a Wake or a decoder.
struct Asleep { static constexpr std::string_view name = "Asleep"; };
struct DecoderTimedOut {
    static constexpr std::string_view name = "DecoderTimedOut";
    std::size_t index;
};
}  // namespace writer_controller_msg
// clang-format on
using WriterControllerMsg =
    std::variant<writer_controller_msg::Started, writer_controller_msg::Awake,
                 writer_controller_msg::DecoderTimedOut, writer_controller_msg::Asleep>;

// The one short name of each message family between the engine's tasks. The engine's code and
// tests spell a message with these and no other alias, so that a search for `decoder_cmd::Pause`
// finds its declaration, every sender and every handler.
namespace player_cmd = player_controller_msg;
namespace mirror_msg = controller_queue_msg;
namespace decoder_cmd = controller_decoder_msg;
namespace decoder_event = decoder_controller_msg;
namespace block_msg = decoder_writer_msg;
namespace writer_report = writer_controller_msg;

// Debug forms: the variant name, followed by the payload's debug form in parentheses (the player's
// commands have theirs beside their type).
std::string debug(const ControllerQueueMsg& msg);
std::string debug(const ControllerDecoderMsg& msg);
std::string debug(const DecoderControllerMsg& msg);
std::string debug(const DecoderWriterMsg& msg);
std::string debug(const WriterControllerMsg& msg);
std::string debug(ControllerPlayerMsg msg);
std::string debug(ControllerWriterMsg msg);

}  // namespace vellplayer::player_backend

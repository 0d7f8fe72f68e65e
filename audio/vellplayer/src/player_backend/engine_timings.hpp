#pragma once
// The engine's timings and sizes in one place, so that the code and the tests that judge it read
// the same numbers. The output format (rate, channels, block length) is in media/output_format.hpp.

#include <chrono>
#include <cstddef>

#include "vellplayer/time.hpp"

namespace vellplayer::player_backend {

// Every channel between engine tasks holds at most this many messages.
inline constexpr std::size_t channel_capacity = 10;

// Index of the message decoder; decoders 0 and 1 play music and take turns at each crossfade.
inline constexpr std::size_t message_decoder = 2;

// How long the writer goes on writing silence after the music stopped before it stops the device
// and sleeps.
inline constexpr Duration drain_length = std::chrono::seconds(1);

// How long the running writer waits for an active decoder's block before it counts the decoder
// as late. The writer's log text says "10ms" literally (alsa_writer_loop.cpp).
inline constexpr Duration late_decoder_timeout = std::chrono::milliseconds(10);

// A decoder's fade-in, fade-out and crossfade until the controller sets them.
inline constexpr Duration default_fade = std::chrono::seconds(6);

// A little longer than the sound of a full channel to the writer (ten blocks of 1152 frames,
// 261 ms): a decoder that sent nothing for this long has been silent at the writer.
inline constexpr Duration silence_limit = std::chrono::milliseconds(270);

// A volume ramp runs until more than this many seconds have passed since it began.
inline constexpr float ramp_length_seconds = 2.0f;

// The master volume (the level the music returns to) and the music's volume while a message
// plays, until the player sets them.
inline constexpr float initial_volume = 1.0f;
inline constexpr float initial_ducking_volume = 0.2f;

}  // namespace vellplayer::player_backend

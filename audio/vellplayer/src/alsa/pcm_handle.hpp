#pragma once
// Owning handles for the ALSA objects the writer uses: the PCM device (closed with
// snd_pcm_close) and a hardware parameter object (released with snd_pcm_hw_params_free).

#include <expected>
#include <memory>
#include <string_view>

#include <alsa/asoundlib.h>

#include "errors/alsa_error.hpp"

namespace vellplayer::alsa {

struct PcmClose {
    void operator()(snd_pcm_t* pcm) const noexcept { ::snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmClose>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const noexcept { ::snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

// A negative ALSA result as an error naming the function; anything else is success.
inline std::expected<void, errors::AlsaError> check(std::string_view function, long result) {
    if (result < 0)
        return std::unexpected(errors::AlsaError{std::string(function), static_cast<int>(-result)});
    return {};
}

// Opens a playback PCM whose writes block. The open itself does not wait: a card held by another
// program fails with EBUSY like any other refused open, instead of holding the caller silently
// until it is released. The handle is then switched to blocking writes.
inline std::expected<PcmHandle, errors::AlsaError> open_playback(const char* name) {
    snd_pcm_t* pcm = nullptr;
    if (auto r = check("snd_pcm_open",
                       ::snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK));
        !r) {
        return std::unexpected(r.error());
    }
    PcmHandle handle(pcm);
    if (auto r = check("snd_pcm_nonblock", ::snd_pcm_nonblock(pcm, 0)); !r) {
        return std::unexpected(r.error());
    }
    return handle;
}

inline std::expected<HwParams, errors::AlsaError> alloc_hw_params() {
    snd_pcm_hw_params_t* p = nullptr;
    if (auto r = check("snd_pcm_hw_params_malloc", ::snd_pcm_hw_params_malloc(&p)); !r) {
        return std::unexpected(r.error());
    }
    return HwParams(p);
}

// ALSA's state name without its prefix ("Running", "XRun"), as the writer's log lines show it.
inline std::string_view state_name(snd_pcm_state_t state) noexcept {
    switch (state) {
        case SND_PCM_STATE_OPEN: return "Open";
        case SND_PCM_STATE_SETUP: return "Setup";
        case SND_PCM_STATE_PREPARED: return "Prepared";
        case SND_PCM_STATE_RUNNING: return "Running";
        case SND_PCM_STATE_XRUN: return "XRun";
        case SND_PCM_STATE_DRAINING: return "Draining";
        case SND_PCM_STATE_PAUSED: return "Paused";
        case SND_PCM_STATE_SUSPENDED: return "Suspended";
        case SND_PCM_STATE_DISCONNECTED: return "Disconnected";
        default: return "Unknown";
    }
}

}  // namespace vellplayer::alsa

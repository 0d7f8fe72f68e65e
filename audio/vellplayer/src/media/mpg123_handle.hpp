#pragma once
// libmpg123 handles as the decoders use them.

#include <mpg123.h>

#include <memory>

namespace vellplayer::media {

struct Mpg123Delete {
    void operator()(mpg123_handle* h) const noexcept { mpg123_delete(h); }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Delete>;

// A new handle, open for feeding, that decodes every file to the output format (44.1 kHz stereo
// S16) with gapless trimming off, so every MPEG frame comes out whole. Null when libmpg123
// refuses.
Mpg123Handle new_output_handle() noexcept;

}  // namespace vellplayer::media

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

// A handle like new_output_handle's for probing a file on this thread: the one that the thread's
// last probe gave back, opened anew, or else a new one. Reusing it spares each probe libmpg123's
// set-up of a handle (allocating it and computing its tables), which cost as much as the rest of
// probing a small file.
Mpg123Handle take_probe_handle() noexcept;
// Gives the handle back for the thread's next probe.
void keep_probe_handle(Mpg123Handle mh) noexcept;

}  // namespace vellplayer::media

#pragma once
// The interface of one playable file. Mp3 is its only implementation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vellplayer/time.hpp"

namespace vellplayer::media {

// One block of interleaved signed 16-bit samples. Every item gives blocks of the same size in the
// same format (1152 stereo frames at 44.1 kHz, 2304 samples), so blocks of two items can be mixed.
using Frame = std::vector<std::int16_t>;

class Media {
public:
    virtual ~Media() = default;

    // An owned copy; copies share the open decoder.
    virtual std::unique_ptr<Media> clone_box() const = 0;
    // Debug form of the object.
    virtual std::string debug() const = 0;

    // The file path (bytes; not necessarily UTF-8).
    virtual const std::string& get_path() const = 0;
    // Play time measured when the item was made.
    virtual const Duration& get_duration() const = 0;
    // Forgets the open decoder: the next frame is the file's first again.
    virtual void reset_decoder() = 0;
    // The next block, the file's last one padded with silence; nothing at the end of the file,
    // after a read error or when the file cannot be opened. Blocks the calling thread while it
    // reads and decodes.
    virtual std::optional<Frame> get_next_frame() = 0;
};

}  // namespace vellplayer::media

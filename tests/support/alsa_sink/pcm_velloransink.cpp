// An ALSA I/O plugin for tests: a playback PCM that hands every frame straight to a FIFO with a
// blocking write. The test reads the FIFO at the real byte rate, so the blocking write paces the
// program under test like a sound card would, and the test hears exactly what was played.
//
// Configuration (see paced_sink.cpp):
//   pcm_type.velloransink { lib "/abs/path/libasound_module_pcm_velloransink.so" }
//   pcm.!default { type velloransink fifo "/abs/path/sink.fifo" }
//
// It takes S16_LE interleaved, 1 or 2 channels, 8000 to 192000 Hz. The hardware pointer always
// stands at the application pointer: a frame counts as played once it is in the FIFO.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

struct Sink {
    snd_pcm_ioplug_t io{};
    int fd = -1;
    // Frames handed to the FIFO since the last prepare. It would wrap at the PCM's boundary
    // (above 2^62 frames on 64-bit machines), which no test comes near.
    snd_pcm_uframes_t position = 0;
};

Sink* sink_of(snd_pcm_ioplug_t* io) { return static_cast<Sink*>(io->private_data); }

int sink_start(snd_pcm_ioplug_t*) { return 0; }
int sink_stop(snd_pcm_ioplug_t*) { return 0; }

snd_pcm_sframes_t sink_pointer(snd_pcm_ioplug_t* io) {
    return static_cast<snd_pcm_sframes_t>(sink_of(io)->position);
}

int sink_prepare(snd_pcm_ioplug_t* io) {
    sink_of(io)->position = 0;
    return 0;
}

// Writes the frames with blocking writes; the call returns once all of them are in the FIFO.
snd_pcm_sframes_t sink_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    Sink* sink = sink_of(io);
    const std::size_t frame_bytes = static_cast<std::size_t>(areas[0].step / 8);
    const auto* data = static_cast<const std::uint8_t*>(areas[0].addr) + areas[0].first / 8 +
                       offset * frame_bytes;
    std::size_t left = size * frame_bytes;
    while (left > 0) {
        const ssize_t n = ::write(sink->fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    sink->position += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int sink_close(snd_pcm_ioplug_t* io) {
    Sink* sink = sink_of(io);
    if (sink->fd >= 0) ::close(sink->fd);
    delete sink;
    return 0;
}

const snd_pcm_ioplug_callback_t sink_callbacks = [] {
    snd_pcm_ioplug_callback_t cb{};
    cb.start = sink_start;
    cb.stop = sink_stop;
    cb.pointer = sink_pointer;
    cb.transfer = sink_transfer;
    cb.close = sink_close;
    cb.prepare = sink_prepare;
    return cb;
}();

int set_constraints(snd_pcm_ioplug_t* io) {
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    int err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (err < 0) return err;
    err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    if (err < 0) return err;
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
    if (err < 0) return err;
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
    if (err < 0) return err;
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 1024, 16384);
    if (err < 0) return err;
    err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    if (err < 0) return err;
    return snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 4096, 262144);
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(velloransink) {
    (void)root;
    const char* fifo = nullptr;
    snd_config_iterator_t i = nullptr;
    snd_config_iterator_t next = nullptr;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 ||
            std::strcmp(id, "hint") == 0) {
            continue;
        }
        if (std::strcmp(id, "fifo") == 0) {
            if (snd_config_get_string(n, &fifo) < 0) return -EINVAL;
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (fifo == nullptr) {
        SNDERR("velloransink needs a fifo");
        return -EINVAL;
    }
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;

    auto* sink = new Sink;
    sink->fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (sink->fd < 0) {
        const int err = -errno;
        delete sink;
        return err;
    }
    sink->io.version = SND_PCM_IOPLUG_VERSION;
    sink->io.name = "Velloran paced test sink";
    sink->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    sink->io.poll_fd = sink->fd;
    sink->io.poll_events = POLLOUT;
    sink->io.mmap_rw = 0;
    sink->io.callback = &sink_callbacks;
    sink->io.private_data = sink;

    int err = snd_pcm_ioplug_create(&sink->io, name, stream, mode);
    if (err < 0) {
        ::close(sink->fd);
        delete sink;
        return err;
    }
    err = set_constraints(&sink->io);
    if (err < 0) {
        snd_pcm_ioplug_delete(&sink->io);  // runs sink_close
        return err;
    }
    *pcmp = sink->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(velloransink)

}  // extern "C"

// An ALSA I/O plugin for tests: a playback PCM that hands every frame straight to a FIFO with a
// blocking write. The test reads the FIFO at the real byte rate, so the blocking write paces the
// program under test like a sound card would, and the test hears exactly what was played.
//
// Configuration (see paced_sink.cpp):
//   pcm_type.velloransink { lib "/abs/path/libasound_module_pcm_velloransink.so" }
//   pcm.!default { type velloransink fifo "/abs/path/sink.fifo"
//                  underrun_trigger "/abs/path/underrun"   # optional
//                  running_flag "/abs/path/running"        # optional
//                  lock "/abs/path/card.lock" }            # optional
//
// It takes S16_LE interleaved, 1 or 2 channels, 8000 to 192000 Hz. The hardware pointer always
// stands at the application pointer: a frame counts as played once it is in the FIFO.
//
// It is as strict as a kernel PCM where a lenient stand-in would let faults through, judged by the
// stream's state that the library keeps:
// - prepare while the stream runs or drains fails with -EBUSY, and installing hardware parameters
//   in any state but open, set up or prepared (running, after an underrun, paused, draining)
//   fails with -EBADFD;
// - a test forces one underrun by creating the `underrun_trigger` file: the next pointer query
//   of the running stream removes it and reports -EPIPE, which puts the stream in XRUN, so the
//   next write fails with EPIPE (the stream is then stopped and may be prepared again);
// - with `lock`, the card is held by one open at a time (an flock on that file): a non-blocking
//   open of a held card fails with -EBUSY, a blocking one waits until the card is released.
//
// With `running_flag`, that file exists while the stream runs (from its start until it is stopped,
// prepared or closed): the reader of the FIFO tells by it a card that starved (the stream ran
// and nothing came) from one that was idle.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct Sink {
    snd_pcm_ioplug_t io{};
    int fd = -1;
    int lock_fd = -1;
    std::string underrun_trigger;  // empty: no underrun can be forced
    std::string running_flag;      // empty: the stream's running is not shown
    // Frames handed to the FIFO since the last prepare. It would wrap at the PCM's boundary
    // (above 2^62 frames on 64-bit machines), which no test comes near.
    snd_pcm_uframes_t position = 0;
};

Sink* sink_of(snd_pcm_ioplug_t* io) { return static_cast<Sink*>(io->private_data); }

void show_running(const Sink& sink, bool running) {
    if (sink.running_flag.empty()) return;
    if (running) {
        const int fd = ::open(sink.running_flag.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    } else {
        ::unlink(sink.running_flag.c_str());
    }
}

int sink_start(snd_pcm_ioplug_t* io) {
    show_running(*sink_of(io), true);
    return 0;
}

int sink_stop(snd_pcm_ioplug_t* io) {
    show_running(*sink_of(io), false);
    return 0;
}

snd_pcm_sframes_t sink_pointer(snd_pcm_ioplug_t* io) {
    Sink* sink = sink_of(io);
    // Removing the trigger succeeds once, so one trigger makes exactly one underrun. The
    // library puts the stream in XRUN without calling stop.
    if (io->state == SND_PCM_STATE_RUNNING && !sink->underrun_trigger.empty() &&
        ::unlink(sink->underrun_trigger.c_str()) == 0) {
        return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(sink->position);
}

int sink_prepare(snd_pcm_ioplug_t* io) {
    if (io->state == SND_PCM_STATE_RUNNING || io->state == SND_PCM_STATE_DRAINING) return -EBUSY;
    // After an underrun the stream stays in XRUN, without a stop, until it is prepared.
    show_running(*sink_of(io), false);
    sink_of(io)->position = 0;
    return 0;
}

int sink_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
    switch (io->state) {
        case SND_PCM_STATE_OPEN:
        case SND_PCM_STATE_SETUP:
        case SND_PCM_STATE_PREPARED: return 0;
        default: return -EBADFD;
    }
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
    show_running(*sink, false);
    if (sink->fd >= 0) ::close(sink->fd);
    if (sink->lock_fd >= 0) ::close(sink->lock_fd);  // releases the card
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
    cb.hw_params = sink_hw_params;
    return cb;
}();

// Takes the card's lock as a kernel PCM takes its substream: a non-blocking open of a held card
// fails with -EBUSY, a blocking one waits until the holder closes it.
int hold_card(Sink& sink, const char* lock, bool nonblocking) {
    sink.lock_fd = ::open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (sink.lock_fd < 0) return -errno;
    for (;;) {
        if (::flock(sink.lock_fd, nonblocking ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) return 0;
        if (errno == EINTR) continue;
        const int err = errno == EWOULDBLOCK ? -EBUSY : -errno;
        ::close(sink.lock_fd);
        sink.lock_fd = -1;
        return err;
    }
}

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
    const char* underrun_trigger = nullptr;
    const char* running_flag = nullptr;
    const char* lock = nullptr;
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
        if (std::strcmp(id, "underrun_trigger") == 0) {
            if (snd_config_get_string(n, &underrun_trigger) < 0) return -EINVAL;
            continue;
        }
        if (std::strcmp(id, "running_flag") == 0) {
            if (snd_config_get_string(n, &running_flag) < 0) return -EINVAL;
            continue;
        }
        if (std::strcmp(id, "lock") == 0) {
            if (snd_config_get_string(n, &lock) < 0) return -EINVAL;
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
    if (lock != nullptr) {
        const int err = hold_card(*sink, lock, (mode & SND_PCM_NONBLOCK) != 0);
        if (err < 0) {
            delete sink;
            return err;
        }
    }
    if (underrun_trigger != nullptr) sink->underrun_trigger = underrun_trigger;
    if (running_flag != nullptr) sink->running_flag = running_flag;
    sink->fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (sink->fd < 0) {
        const int err = -errno;
        if (sink->lock_fd >= 0) ::close(sink->lock_fd);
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
        if (sink->lock_fd >= 0) ::close(sink->lock_fd);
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

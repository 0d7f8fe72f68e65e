# Sources and tests of this area of the engine.
# The output path: engine messages, the play queue and its handler, the mix and the ALSA writer.
target_sources(vellplayer PRIVATE
    src/alsa/pcm_handle.hpp
    src/errors/alsa_error.cpp
    src/player_backend/alsa_writer.cpp
    src/player_backend/alsa_writer_loop.cpp
    src/player_backend/messages.cpp
    src/player_backend/mix.cpp
    src/queue.cpp
    src/queue_handler.cpp
)

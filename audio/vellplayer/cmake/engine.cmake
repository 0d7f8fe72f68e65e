# The whole engine: the controller task and the engine handle VellPlayer.
target_sources(vellplayer PRIVATE
    src/errors/player_error.cpp
    src/player.cpp
    src/player_backend/controller_commands.cpp
    src/player_backend/controller_decoder_events.cpp
    src/player_backend/controller_loop.cpp
    src/player_backend/controller_sends.cpp
)


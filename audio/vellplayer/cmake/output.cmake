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

# Pure and threaded tests of the output path; the writer's tests play into the paced sink.
add_executable(vellplayer_output_test
    src/errors/alsa_error_test.cpp
    src/player_backend/alsa_writer_loop_test.cpp
    src/player_backend/alsa_writer_test.cpp
    src/player_backend/messages_test.cpp
    src/player_backend/mix_test.cpp
    src/queue_test.cpp
)
target_include_directories(vellplayer_output_test PRIVATE src)
target_link_libraries(vellplayer_output_test
    PRIVATE vellplayer test_support project_warnings PkgConfig::alsa GTest::gtest_main)
gtest_discover_tests(vellplayer_output_test PROPERTIES LABELS "unit;concurrency")

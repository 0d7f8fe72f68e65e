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
# The mix runs for every block the engine plays; -O3 lets the compiler vectorise its loops
# (measured with vellplayer_writer_bench).
set_source_files_properties(src/player_backend/mix.cpp PROPERTIES COMPILE_OPTIONS "-O3")

# Pure and threaded tests of the output path; the writer's tests play into the paced sink.
add_executable(vellplayer_output_test
    tests/errors/alsa_error_test.cpp
    tests/player_backend/alsa_writer_loop_test.cpp
    tests/player_backend/alsa_writer_test.cpp
    tests/player_backend/messages_test.cpp
    tests/player_backend/mix_test.cpp
    tests/queue_test.cpp
)
target_include_directories(vellplayer_output_test PRIVATE src tests)
target_link_libraries(vellplayer_output_test
    PRIVATE vellplayer test_support project_warnings PkgConfig::alsa GTest::gtest_main)
velloran_discover_tests(vellplayer_output_test LABELS unit concurrency)

if(VELLORAN_BENCHMARKS)
    add_executable(vellplayer_writer_bench bench/alsa_writer_bench.cpp)
    target_include_directories(vellplayer_writer_bench PRIVATE src tests)
    target_link_libraries(vellplayer_writer_bench
        PRIVATE vellplayer test_support project_warnings PkgConfig::alsa benchmark::benchmark)
endif()

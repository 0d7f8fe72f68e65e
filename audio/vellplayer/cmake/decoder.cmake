# Decoders: the frame loop, fades and volume ramps, commands, activation and song end.
target_sources(vellplayer PRIVATE
    src/player_backend/decoder.cpp
    src/player_backend/decoder_activation.cpp
    src/player_backend/decoder_commands.cpp
    src/player_backend/fade.cpp
)

# A decoder driven by the test, shared by the decoder tests and the every-order model.
add_library(vellplayer_decoder_test_support STATIC tests/player_backend/decoder_test_support.cpp)
target_include_directories(vellplayer_decoder_test_support PRIVATE src tests)
target_link_libraries(vellplayer_decoder_test_support
    PUBLIC vellplayer test_support GTest::gtest PRIVATE project_warnings)
target_precompile_headers(vellplayer_decoder_test_support REUSE_FROM velloran_test_pch)
velloran_test_optimisation(vellplayer_decoder_test_support)

add_executable(vellplayer_decoder_test
    tests/player_backend/decoder_loop_test.cpp
    tests/player_backend/decoder_playback_test.cpp
    tests/player_backend/decoder_test.cpp
    tests/player_backend/fade_test.cpp
)
target_include_directories(vellplayer_decoder_test PRIVATE src tests)
target_link_libraries(vellplayer_decoder_test
    PRIVATE vellplayer_decoder_test_support project_warnings GTest::gtest_main)
velloran_discover_tests(vellplayer_decoder_test LABELS unit concurrency)

if(VELLORAN_BENCHMARKS)
    add_executable(vellplayer_decoder_bench bench/decoder_bench.cpp)
    target_include_directories(vellplayer_decoder_bench PRIVATE src tests)
    target_link_libraries(vellplayer_decoder_bench PRIVATE
        vellplayer test_support project_warnings benchmark::benchmark)
endif()

# Decoders: the frame loop, fades and volume ramps, commands, activation and song end.
target_sources(vellplayer PRIVATE
    src/player_backend/fade.cpp
)

add_executable(vellplayer_decoder_test
    src/player_backend/fade_test.cpp
)
target_include_directories(vellplayer_decoder_test PRIVATE src)
target_link_libraries(vellplayer_decoder_test
    PRIVATE vellplayer test_support project_warnings GTest::gtest_main)
gtest_discover_tests(vellplayer_decoder_test PROPERTIES LABELS "unit;concurrency")
